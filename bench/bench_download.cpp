// Runs the update download task once: bench_download URL OUTPUT_PATH [SHA256]. Exit 0 on "download_complete".
#include "workers/update_download_worker.h"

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
    bool complete = false;
    QString failure;
    QObject::connect(task.signals, &WorkerSignals::result, [&complete](const QVariant& step) {
        complete = complete || step.toString() == QLatin1String("download_complete");
    });
    QObject::connect(task.signals, &WorkerSignals::error, [&failure](const QString& type, const QString& message) {
        failure = type + QLatin1String(": ") + message;
    });
    // On this thread: the work is the same as on a pool thread, and emissions arrive directly.
    task.run();
    if (!complete) {
        std::fprintf(stderr, "%s\n", failure.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
