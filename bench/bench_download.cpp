// Runs the update download task once: bench_download URL OUTPUT_PATH [SHA256]. Exit 0 once the archive is complete.
#include "settings/app_config.h"
#include "tasks/update_download_worker.h"

#include "run_task.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_download URL OUTPUT_PATH [SHA256]\n");
        return 2;
    }
    const std::optional<QString> checksum = argc > 3 ? std::optional<QString>(QString::fromUtf8(argv[3])) : std::nullopt;
    UpdateDownloadWorker task(QString::fromUtf8(argv[1]), QString::fromLocal8Bit(argv[2]), checksum);
    // Trusts what the launcher would under the same settings (bench/run names its test CA).
    task.set_ca_bundle(ca_bundle_path());
    return run_task(task, task.signals, &DownloadSignals::completed);
}
