// The base of the worker tasks: the signal object's lifetime, the cancel flag and the end signals.
#pragma once

#include "net/http_client.h"
#include "tasks/worker_signals.h"

#include <QRunnable>
#include <QString>

#include <atomic>
#include <memory>

// A task runs once on a pool thread and reports through its signal object (a WorkerSignals of the
// task's own kind, see WorkerTaskWith). run() belongs to this base: it calls the task's work(),
// turns anything the work throws into the task's own error, lets the task clean up, and emits
// `finished` last. A task emits at most one error; fail() drops (and logs) any later one, so the
// rule holds whatever path the work takes.
//
// Ownership: a task never deletes itself (autoDelete is off for every task). Its owner holds it
// (the window in a std::shared_ptr, which the pool's job keeps a copy of until run() returns, so
// cancel() stays valid meanwhile). The signal object is created on the constructing (UI) thread
// and released there through deleteLater when the task is destroyed, after every emission queued
// before it.
class WorkerTask : public QRunnable {
public:
    ~WorkerTask() override;
    WorkerTask(const WorkerTask&) = delete;
    WorkerTask& operator=(const WorkerTask&) = delete;

    void run() final;
    // Safe from any thread. The work notices it at its next step; a request in progress stops
    // within about a second, also while it connects or waits for a silent server.
    void cancel();
    bool is_cancelled() const { return cancelled_.load(); }
    // The CA bundle the task's requests trust (empty: the system's); set before the task starts.
    void set_ca_bundle(const QString& ca_bundle) { ca_bundle_ = ca_bundle; }
    // The receive limit in bytes per second (0: none) that the task's requests obey; the caller may
    // change it while the task runs. Set before the task starts; none by default.
    void set_speed_limit(std::shared_ptr<const std::atomic<qint64>> limit) { speed_limit_ = std::move(limit); }

protected:
    // Takes `reporter`, made on the constructing thread, for the end signals.
    explicit WorkerTask(WorkerSignals* reporter);

    virtual void work() = 0;
    // Runs after work() whatever its outcome, before `finished`.
    virtual void clean_up() {}
    // Logs the cancel request in the task's own words.
    virtual void log_cancel_request() {}
    // Logs and reports a failure nobody expected (an exception out of work()).
    virtual void report_unexpected(const QString& text) = 0;

    // Emits the error, unless one has been emitted already.
    void fail(FailureKind kind, const QString& message);
    bool has_failed() const { return failed_; }
    const std::atomic<bool>* cancel_flag() const { return &cancelled_; }
    // Options for a request of this task: its time-out, its trust, and the cancel flag to stop it.
    net::HttpOptions request_options(int timeout_seconds) const;

private:
    WorkerSignals* const reporter_;
    std::atomic<bool> cancelled_{false};
    bool failed_ = false;
    QString ca_bundle_;
    std::shared_ptr<const std::atomic<qint64>> speed_limit_;
};

// A task that reports through a signal object of its own type, kept in `signals`: its steps and
// findings as typed signals beside the end signals every task has.
template <class Signals>
class WorkerTaskWith : public WorkerTask {
public:
    Signals* const signals;

protected:
    WorkerTaskWith() : WorkerTaskWith(new Signals) {}

private:
    explicit WorkerTaskWith(Signals* made) : WorkerTask(made), signals(made) {}
};
