// Runs one worker task on a private thread pool, as the window does, and records what it emitted, in order.
#pragma once

#include "support/log_capture.h"
#include "support/test_env.h"

#include "tasks/worker_signals.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <ostream>
#include <vector>


struct Emission {
    QString signal;    // "result", "error", "progress", "detailed_progress", "finished", ...
    QVariantList args; // ProgressRecord travels as QVariant::fromValue
};

class TaskRecorder {
public:
    // Connects every signal of `reporter` (queued: the recorder lives on the test's thread).
    explicit TaskRecorder(WorkerSignals* reporter);
    ~TaskRecorder();
    TaskRecorder(const TaskRecorder&) = delete;
    TaskRecorder& operator=(const TaskRecorder&) = delete;

    // Spins the event loop until `finished` arrived or `timeout_ms` passed; true when it arrived.
    bool wait_finished(int timeout_ms = 60000);

    const std::vector<Emission>& emissions() const { return emissions_; }
    // Signal names in emission order.
    QStringList names() const;
    // The (type, message) of every error emission.
    std::vector<std::pair<QString, QString>> errors() const;
    std::vector<int> progress_values() const;
    std::vector<ProgressRecord> progress_records() const;
    QStringList results() const;
    // Each mirror_tried as "<position> of <count>: <host>".
    QStringList mirror_moves() const;

private:
    std::unique_ptr<QObject> context_;
    std::vector<Emission> emissions_;
    bool finished_ = false;
};

