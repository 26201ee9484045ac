// The task base: one run() for all tasks, so the end signals and the catch-all live in one place.
#include "tasks/worker_task.h"

#include "core/logging.h"

#include <exception>

WorkerTask::WorkerTask(WorkerSignals* reporter) : reporter_(reporter)
{
    setAutoDelete(false);
}

WorkerTask::~WorkerTask()
{
    // Posted to the signal object's own thread, behind every emission already queued there.
    reporter_->deleteLater();
}

void WorkerTask::cancel()
{
    cancelled_.store(true);
    log_cancel_request();
}

net::HttpOptions WorkerTask::request_options(int timeout_seconds) const
{
    net::HttpOptions options;
    options.timeout_seconds = timeout_seconds;
    options.ca_bundle = ca_bundle_;
    options.stop_flag = &cancelled_;
    options.max_receive_speed = speed_limit_.get();
    return options;
}

void WorkerTask::fail(FailureKind kind, const QString& message)
{
    if (failed_) {
        LOG_WARNING(QStringLiteral("Dropping a second error of a task (%1: %2)").arg(failure_type_name(kind), message));
        return;
    }
    failed_ = true;
    Q_EMIT reporter_->error(kind, message);
}

void WorkerTask::run()
{
    try {
        work();
    } catch (const std::exception& e) {
        report_unexpected(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        report_unexpected(QStringLiteral("unknown failure"));
    }
    try {
        clean_up();
    } catch (...) {
        // Clean-up is best effort; the task still ends with `finished`.
    }
    Q_EMIT reporter_->finished();
}
