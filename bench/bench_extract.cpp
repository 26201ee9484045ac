// Runs the update extraction task once: bench_extract ZIP_PATH EXTRACT_DIR (the archive is removed, as always).
#include "workers/update_extract_worker.h"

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
    bool complete = false;
    QString failure;
    QObject::connect(task.signals, &WorkerSignals::result, [&complete](const QVariant& step) {
        complete = complete || step.toString() == QLatin1String("extract_complete");
    });
    QObject::connect(task.signals, &WorkerSignals::error, [&failure](const QString& type, const QString& message) {
        failure = type + QLatin1String(": ") + message;
    });
    task.run();
    if (!complete) {
        std::fprintf(stderr, "%s\n", failure.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
