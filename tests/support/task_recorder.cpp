// Runs one worker task on a private thread pool, as the window does, and records what it emitted, in order.
#include "support/task_recorder.h"

#include "core/logging.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>

TaskRecorder::TaskRecorder(WorkerSignals* reporter) : context_(std::make_unique<QObject>())
{
    QObject* ctx = context_.get();
    QObject::connect(reporter, &WorkerSignals::finished, ctx, [this] {
        emissions_.push_back({"finished", {}});
        finished_ = true;
    });
    QObject::connect(reporter, &WorkerSignals::error, ctx, [this](const QString& type, const QString& message) {
        emissions_.push_back({"error", {type, message}});
    });
    QObject::connect(reporter, &WorkerSignals::result, ctx,
                     [this](const QVariant& value) { emissions_.push_back({"result", {value}}); });
    QObject::connect(reporter, &WorkerSignals::progress, ctx,
                     [this](int percent) { emissions_.push_back({"progress", {percent}}); });
    QObject::connect(reporter, &WorkerSignals::detailed_progress, ctx, [this](const ProgressRecord& record) {
        emissions_.push_back({"detailed_progress", {QVariant::fromValue(record)}});
    });
    QObject::connect(reporter, &WorkerSignals::mirror_tried, ctx, [this](int position, int count, const QString& host) {
        emissions_.push_back({"mirror_tried", {position, count, host}});
    });
}

TaskRecorder::~TaskRecorder() = default;

bool TaskRecorder::wait_finished(int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!finished_ && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Let the deferred release of the signal object run too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return finished_;
}

QStringList TaskRecorder::mirror_moves() const
{
    QStringList out;
    for (const Emission& e : emissions_) {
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

std::vector<std::pair<QString, QString>> TaskRecorder::errors() const
{
    std::vector<std::pair<QString, QString>> out;
    for (const Emission& e : emissions_) {
        if (e.signal == "error")
            out.emplace_back(e.args.at(0).toString(), e.args.at(1).toString());
    }
    return out;
}

std::vector<int> TaskRecorder::progress_values() const
{
    std::vector<int> out;
    for (const Emission& e : emissions_) {
        if (e.signal == "progress")
            out.push_back(e.args.at(0).toInt());
    }
    return out;
}

std::vector<ProgressRecord> TaskRecorder::progress_records() const
{
    std::vector<ProgressRecord> out;
    for (const Emission& e : emissions_) {
        if (e.signal == "detailed_progress")
            out.push_back(e.args.at(0).value<ProgressRecord>());
    }
    return out;
}

QStringList TaskRecorder::results() const
{
    QStringList out;
    for (const Emission& e : emissions_) {
        if (e.signal == "result")
            out << e.args.at(0).toString();
    }
    return out;
}

