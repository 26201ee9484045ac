// Runs one worker task on a private thread pool, as the window does, and records what it emitted, in order.
#include "support/task_recorder.h"

#include "core/logging.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>

namespace {

// What steps() leaves out: the signals every task has and the progress reports.
bool is_step(const QString& signal)
{
    // Any name not listed counts as a step, so a new signal that is not one must be added here.
    static const QStringList others{"finished", "error", "progress", "detailed_progress", "mirror_tried"};
    return !others.contains(signal);
}

}  // namespace

// The one place where emissions_ grows, so its order is the order in which the slots ran.
void TaskRecorder::record(const char* signal, QVariantList args)
{
    emissions_.push_back({QString::fromLatin1(signal), std::move(args)});
}

// The other constructors delegate to this one. The context object belongs to the constructing
// thread, so signals emitted on a worker thread are queued to it and the records need no lock.
// Destroying it also drops the connections whose lambdas capture `this`.
TaskRecorder::TaskRecorder(WorkerSignals* reporter) : context_(std::make_unique<QObject>())
{
    QObject* ctx = context_.get();
    QObject::connect(reporter, &WorkerSignals::finished, ctx, [this] {
        record("finished");
        finished_ = true;
    });
    QObject::connect(reporter, &WorkerSignals::error, ctx, [this](FailureKind kind, const QString& message) {
        record("error", {QVariant::fromValue(kind), message});
    });
}

// For the reporters that transfer data. The order of the arguments stored here is what
// mirror_moves() and progress_records() read back by index.
void TaskRecorder::connect_transfer(TransferSignals* reporter)
{
    QObject* ctx = context_.get();
    QObject::connect(reporter, &TransferSignals::detailed_progress, ctx, [this](const ProgressRecord& sample) {
        record("detailed_progress", {QVariant::fromValue(sample)});
    });
    QObject::connect(reporter, &TransferSignals::mirror_tried, ctx, [this](int position, int count, const QString& host) {
        record("mirror_tried", {position, count, host});
    });
}

// The cast selects the WorkerSignals overload; without it the constructor would delegate to
// itself.
TaskRecorder::TaskRecorder(DownloadSignals* reporter) : TaskRecorder(static_cast<WorkerSignals*>(reporter))
{
    connect_transfer(reporter);
    QObject::connect(reporter, &DownloadSignals::started, context_.get(), [this] { record("started"); });
    QObject::connect(reporter, &DownloadSignals::completed, context_.get(), [this] { record("completed"); });
}

// Extraction has no transfer signals to connect, so progress_records() stays empty for it.
TaskRecorder::TaskRecorder(ExtractionSignals* reporter) : TaskRecorder(static_cast<WorkerSignals*>(reporter))
{
    QObject* ctx = context_.get();
    QObject::connect(reporter, &ExtractionSignals::progress, ctx, [this](int percent) { record("progress", {percent}); });
    QObject::connect(reporter, &ExtractionSignals::completed, ctx, [this] { record("completed"); });
}

TaskRecorder::TaskRecorder(SmallUpdateSignals* reporter) : TaskRecorder(static_cast<WorkerSignals*>(reporter))
{
    QObject* ctx = context_.get();
    connect_transfer(reporter);
    QObject::connect(reporter, &SmallUpdateSignals::started, ctx, [this] { record("started"); });
    QObject::connect(reporter, &SmallUpdateSignals::check_started, ctx, [this] { record("check_started"); });
    QObject::connect(reporter, &SmallUpdateSignals::progress, ctx, [this](int percent) { record("progress", {percent}); });
    QObject::connect(reporter, &SmallUpdateSignals::full_update_needed, ctx, [this] { record("full_update_needed"); });
    QObject::connect(reporter, &SmallUpdateSignals::installed, ctx, [this] { record("installed"); });
    QObject::connect(reporter, &SmallUpdateSignals::verified, ctx, [this] { record("verified"); });
}

// The installer's path is kept as the only argument, to be read with arguments("installer_ready").
TaskRecorder::TaskRecorder(LauncherInstallerSignals* reporter) : TaskRecorder(static_cast<WorkerSignals*>(reporter))
{
    QObject* ctx = context_.get();
    QObject::connect(reporter, &LauncherInstallerSignals::progress, ctx, [this](int percent) { record("progress", {percent}); });
    QObject::connect(reporter, &LauncherInstallerSignals::installer_ready, ctx,
                     [this](const QString& path) { record("installer_ready", {path}); });
}

TaskRecorder::~TaskRecorder() = default;

// Must be called on the thread that made the recorder, since queued slots run inside this loop. It
// returns without looping when `finished` was recorded earlier.
bool TaskRecorder::wait_finished(int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    // Each pass is limited to about 20 ms, so the deadline is still checked while a stream of
    // progress signals keeps the queue busy.
    while (!finished_ && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Let the deferred release of the signal object run too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A `finished` that arrived in the last pass counts even if the deadline ran out meanwhile.
    return finished_;
}

QStringList TaskRecorder::mirror_moves() const
{
    QStringList out;
    for (const Emission& e : emissions_) {
        // Arguments 2, 3 and "host" give "2 of 3: host". The host is filled in last, so a percent
        // sign in it is not taken for a placeholder.
        if (e.signal == QLatin1String("mirror_tried"))
            out << QString("%1 of %2: %3").arg(e.args[0].toInt()).arg(e.args[1].toInt()).arg(e.args[2].toString());
    }
    return out;
}

QStringList TaskRecorder::names() const
{
    QStringList out;
    for (const Emission& e : emissions_)
        out << e.signal;
    return out;
}

// Reads the pair that the error slot stored: the kind at 0, turned into its type name, and the
// message at 1.
std::vector<std::pair<QString, QString>> TaskRecorder::errors() const
{
    return collect<std::pair<QString, QString>>("error", [](const QVariantList& args) {
        return std::make_pair(failure_type_name(args.at(0).value<FailureKind>()), args.at(1).toString());
    });
}

std::vector<FailureKind> TaskRecorder::error_kinds() const
{
    return collect<FailureKind>("error", [](const QVariantList& args) { return args.at(0).value<FailureKind>(); });
}

// Whole percentages only. It stays empty for a download, which reports through detailed_progress
// instead.
std::vector<int> TaskRecorder::progress_values() const
{
    return collect<int>("progress", [](const QVariantList& args) { return args.at(0).toInt(); });
}

std::vector<ProgressRecord> TaskRecorder::progress_records() const
{
    return collect<ProgressRecord>("detailed_progress",
                                   [](const QVariantList& args) { return args.at(0).value<ProgressRecord>(); });
}

// For example, started, progress, progress, completed, finished gives started, completed.
QStringList TaskRecorder::steps() const
{
    QStringList out;
    for (const Emission& e : emissions_) {
        if (is_step(e.signal))
            out << e.signal;
    }
    return out;
}

// An empty list can also mean that the signal was emitted without arguments; names() tells the two
// apart.
QVariantList TaskRecorder::arguments(const QString& signal) const
{
    for (const Emission& e : emissions_) {
        if (e.signal == signal)
            return e.args;
    }
    return {};
}
