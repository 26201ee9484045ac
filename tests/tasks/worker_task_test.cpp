// The task base: whatever a task's work does, one error pair at most and `finished` last; the signal object released.
#include "tasks/worker_task.h"

#include "support/log_capture.h"
#include "support/task_recorder.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace {

// A task whose work is given by the test, reporting unexpected failures as (Unexpected, text).
class ScriptedTask : public WorkerTaskWith<WorkerSignals> {
public:
    explicit ScriptedTask(std::function<void(ScriptedTask&)> script) : script_(std::move(script)) {}
    using WorkerTask::fail;
    using WorkerTask::request_options;
    bool cleaned_up = false;

protected:
    void work() override { script_(*this); }
    void clean_up() override { cleaned_up = true; }
    void report_unexpected(const QString& text) override { fail(FailureKind::Unexpected, text); }

private:
    std::function<void(ScriptedTask&)> script_;
};

TEST(WorkerTask, OneErrorPairAtMostAndFinishedLast)
{
    LogCapture log;
    const struct {
        const char* label;
        std::function<void(ScriptedTask&)> script;
        QStringList names;
        std::optional<FailureKind> first_error;
    } cases[] = {
        {"clean run", [](ScriptedTask&) {}, {"finished"}, {}},
        {"two failures", [](ScriptedTask& t) { t.fail(FailureKind::Network, "first"); t.fail(FailureKind::File, "second"); },
         {"error", "finished"}, FailureKind::Network},
        {"throws after failing",
         [](ScriptedTask& t) { t.fail(FailureKind::Network, "first"); throw std::runtime_error("later"); },
         {"error", "finished"}, FailureKind::Network},
        {"throws", [](ScriptedTask&) { throw std::runtime_error("boom"); }, {"error", "finished"}, FailureKind::Unexpected},
        {"throws something odd", [](ScriptedTask&) { throw 42; }, {"error", "finished"}, FailureKind::Unexpected},
    };
    for (const auto& c : cases) {
        ScriptedTask task(c.script);
        TaskRecorder recorder(task.signals);
        QThreadPool pool;
        pool.start(&task);
        ASSERT_TRUE(recorder.wait_finished(10000)) << c.label;
        pool.waitForDone();
        EXPECT_EQ(recorder.names(), c.names) << c.label;
        if (c.first_error) {
            EXPECT_EQ(recorder.error_kinds().at(0), *c.first_error) << c.label;
        }
        EXPECT_TRUE(task.cleaned_up) << c.label;
    }
    EXPECT_EQ(log.messages_starting_with("WARNING: Dropping a second error of a task (File Error: second)").size(), 1);
    EXPECT_EQ(log.messages_starting_with("WARNING: Dropping a second error of a task (Unexpected Error: later)").size(), 1);
}

TEST(WorkerTask, CancelReachesRequestsAndTheSignalObjectGoesWithTheTask)
{
    QPointer<WorkerSignals> signals_object;
    {
        ScriptedTask task([](ScriptedTask&) {});
        signals_object = task.signals;
        task.set_ca_bundle("/etc/vorlan/ca.pem");
        const net::HttpOptions options = task.request_options(7);
        EXPECT_EQ(options.timeout_seconds, 7);
        EXPECT_EQ(options.ca_bundle, "/etc/vorlan/ca.pem");
        ASSERT_NE(options.stop_flag, nullptr);
        EXPECT_FALSE(options.stop_flag->load());
        task.cancel();
        EXPECT_TRUE(options.stop_flag->load());
        EXPECT_TRUE(task.is_cancelled());
    }
    // Released through its own thread's event loop, after whatever was queued before.
    EXPECT_FALSE(signals_object.isNull());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(signals_object.isNull());
}

}  // namespace
