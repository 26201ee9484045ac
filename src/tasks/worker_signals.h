// What every worker task reports through: the end signals, the kinds of failure and their names, transfer progress.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

// Why a task failed. The window acts on the kind (a cancel is no failure to show); the player and
// the log see its name (failure_type_name) beside the message.
enum class FailureKind {
    Cancelled,
    Network,
    ServerData,
    Signature,
    Download,
    Checksum,
    DiskSpace,
    File,
    Extraction,
    Index,
    Verification,
    LauncherUpdate,
    Unexpected,
};

// The name a failure of `kind` goes by in log lines and message box titles ("Network Error").
QString failure_type_name(FailureKind kind);

// One download progress sample.
struct ProgressRecord {
    int percent = -1;     // -1 while the total size is unknown; at most 100 (make_progress_record)
    double speed = 0.0;   // smoothed speed in bits per second / 1048576 ("Mbps")
    double eta = 0.0;     // seconds left, or positive infinity
};

Q_DECLARE_METATYPE(FailureKind)
Q_DECLARE_METATYPE(ProgressRecord)

// The signals every task has; each task's own signal object derives from this one and adds its
// steps. Created on the constructing (UI) thread, so every connection to the window delivers
// queued, in order.
class WorkerSignals : public QObject {
    Q_OBJECT
public:
    explicit WorkerSignals(QObject* parent = nullptr);

Q_SIGNALS:
    // Last, whatever the outcome.
    void finished();
    // At most once per run, before `finished`.
    void error(FailureKind kind, const QString& message);
};

// The signals of a task that downloads the archive, or ranges of it, from its URLs in turn.
class TransferSignals : public WorkerSignals {
    Q_OBJECT
public:
    using WorkerSignals::WorkerSignals;

Q_SIGNALS:
    // At most every 0.5 s while bytes arrive.
    void detailed_progress(const ProgressRecord& data);
    // A download moved on to the `position`-th of its `count` URLs (the main URL is the first),
    // served by `host`.
    void mirror_tried(int position, int count, const QString& host);
};
