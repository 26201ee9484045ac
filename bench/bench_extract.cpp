// Runs the update extraction task once: bench_extract ZIP_PATH EXTRACT_DIR [INDEX_FILE [PIECES_DIR]] (the archive is removed, as always).
#include "tasks/update_extract_worker.h"

#include "run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace {

QByteArray read_all(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_extract: cannot read %s\n", qPrintable(path));
        std::exit(2);
    }
    return file.readAll();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_extract ZIP_PATH EXTRACT_DIR [INDEX_FILE [PIECES_DIR]]\n");
        return 2;
    }
    UpdateExtractWorker task(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    // With the release's index (and the folder holding its "<sha256>.pieces" lists) the task reads
    // the members it names at their ranges, as after a download whose index the window holds.
    if (argc >= 4)
        task.record_installed(read_all(QString::fromLocal8Bit(argv[3])));
    if (argc >= 5) {
        QMap<QString, QByteArray> lists;
        const QDir folder(QString::fromLocal8Bit(argv[4]));
        for (const QFileInfo& list : folder.entryInfoList({"*.pieces"}, QDir::Files))
            lists.insert(list.completeBaseName(), read_all(list.filePath()));
        task.use_piece_lists(lists);
    }
    return run_task(task, task.signals, &ExtractionSignals::completed);
}
