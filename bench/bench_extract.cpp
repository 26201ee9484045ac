// Runs the update extraction task once: bench_extract ZIP_PATH EXTRACT_DIR (the archive is removed, as always).
#include "tasks/update_extract_worker.h"

#include "run_task.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_extract ZIP_PATH EXTRACT_DIR\n");
        return 2;
    }
    UpdateExtractWorker task(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    return run_task(task, task.signals, &ExtractionSignals::completed);
}
