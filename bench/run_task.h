// Runs one worker task on this thread and reports whether it reached its completing step.
#pragma once

#include "tasks/worker_signals.h"

#include <QRunnable>
#include <QString>

#include <cstdio>

// On this thread the work is the same as on a pool thread, and the emissions arrive directly.
// Returns 0 when `task` emitted `complete` (a signal of its own signal object), else prints its
// error and returns 1.
template <class Signals>
int run_task(QRunnable& task, Signals* signals, void (Signals::*complete)())
{
    bool finished_whole = false;
    QString failure;
    QObject::connect(signals, complete, [&finished_whole] { finished_whole = true; });
    QObject::connect(signals, &WorkerSignals::error, [&failure](FailureKind kind, const QString& message) {
        failure = failure_type_name(kind) + QLatin1String(": ") + message;
    });
    task.run();
    if (!finished_whole) {
        std::fprintf(stderr, "%s\n", failure.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
