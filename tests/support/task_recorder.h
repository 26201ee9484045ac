// Runs one worker task on a private thread pool, as the window does, and records what it emitted, in order.
#pragma once

#include "support/log_capture.h"
#include "support/test_env.h"

#include "tasks/launcher_installer_worker.h"
#include "tasks/small_update_worker.h"
#include "tasks/update_download_worker.h"
#include "tasks/update_extract_worker.h"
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
    QString signal;    // the signal's name: "started", "error", "progress", "detailed_progress", "finished", ...
    QVariantList args; // ProgressRecord and FailureKind travel as QVariant::fromValue
};

class TaskRecorder {
public:
    // Connects every signal of `reporter` (queued: the recorder lives on the test's thread). A task's
    // steps are recorded by their signal's name.
    explicit TaskRecorder(WorkerSignals* reporter);
    explicit TaskRecorder(DownloadSignals* reporter);
    explicit TaskRecorder(ExtractionSignals* reporter);
    explicit TaskRecorder(SmallUpdateSignals* reporter);
    explicit TaskRecorder(LauncherInstallerSignals* reporter);
    ~TaskRecorder();
    TaskRecorder(const TaskRecorder&) = delete;
    TaskRecorder& operator=(const TaskRecorder&) = delete;

    // Spins the event loop until `finished` arrived or `timeout_ms` passed; true when it arrived.
    bool wait_finished(int timeout_ms = 60000);

    const std::vector<Emission>& emissions() const { return emissions_; }
    // Signal names in emission order.
    QStringList names() const;
    // The (type name, message) of every error emission.
    std::vector<std::pair<QString, QString>> errors() const;
    std::vector<FailureKind> error_kinds() const;
    std::vector<int> progress_values() const;
    std::vector<ProgressRecord> progress_records() const;
    // The names of the step signals, in order (not the end signals, progress or mirror moves).
    QStringList steps() const;
    // The arguments of the first emission of `signal` (none when it was not emitted).
    QVariantList arguments(const QString& signal) const;
    // Each mirror_tried as "<position> of <count>: <host>".
    QStringList mirror_moves() const;

private:
    void record(const char* signal, QVariantList args = {});
    // One value taken from the arguments of each emission of `signal`, in order.
    template <class T, class Take>
    std::vector<T> collect(const char* signal, Take take) const
    {
        std::vector<T> out;
        for (const Emission& e : emissions_) {
            if (e.signal == QLatin1String(signal))
                out.push_back(take(e.args));
        }
        return out;
    }
    void connect_transfer(TransferSignals* reporter);

    std::unique_ptr<QObject> context_;
    std::vector<Emission> emissions_;
    bool finished_ = false;
};

