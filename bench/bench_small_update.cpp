// Runs the small update task once: bench_small_update ARCHIVE_URL INDEX_URL INDEX_SHA256 GAME_DIR.
// Exit 0 when it completed by byte ranges; 1 on an error or a hand-over to the whole archive.
#include "settings/app_config.h"
#include "tasks/small_update_worker.h"

#include "run_task.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_small_update ARCHIVE_URL INDEX_URL INDEX_SHA256 GAME_DIR\n");
        return 2;
    }
    SmallUpdateSource source;
    source.archive_url = QString::fromUtf8(argv[1]);
    source.index_url = QString::fromUtf8(argv[2]);
    source.index_checksum = QString::fromUtf8(argv[3]);
    SmallUpdateWorker task(SmallUpdateWorker::Mode::Update, source, QString::fromLocal8Bit(argv[4]));
    task.set_ca_bundle(ca_bundle_path());
    return run_task(task, task.signals, QStringLiteral("extract_complete"));
}
