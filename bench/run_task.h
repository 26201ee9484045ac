// Runs one worker task on this thread and reports whether it reached its completing step.
#pragma once

#include "tasks/worker_signals.h"

#include <QRunnable>
#include <QString>

#include <cstdio>

// On this thread the work is the same as on a pool thread, and the emissions arrive directly.
// Returns 0 when `task` emitted `complete_step`, else prints its error pair and returns 1.
inline int run_task(QRunnable& task, WorkerSignals* signals, const QString& complete_step)
{
    bool complete = false;
    QString failure;
    QObject::connect(signals, &WorkerSignals::result, [&](const QVariant& step) {
        complete = complete || step.toString() == complete_step;
    });
    QObject::connect(signals, &WorkerSignals::error, [&failure](const QString& type, const QString& message) {
        failure = type + QLatin1String(": ") + message;
    });
    task.run();
    if (!complete) {
        std::fprintf(stderr, "%s\n", failure.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
