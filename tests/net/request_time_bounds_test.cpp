// Total time bounds of requests against a server that drips: manifest and images end at theirs, the archive has none.
#include "net/http_client.h"
#include "settings/app_config.h"
#include "tasks/check_for_updates_worker.h"
#include "tasks/update_download_worker.h"
#include "ui/utils.h"

#include "support/https_server.h"
#include "support/log_capture.h"
#include "support/task_recorder.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The signal names a task emitted, with its errors spelled out.
template <class Signals>
QStringList run_task(WorkerTask* task, Signals* signals)
{
    // The trust the window would hand the task under the same settings.
    task->set_ca_bundle(ca_bundle_path());
    TaskRecorder recorder(signals);
    QThreadPool pool;
    pool.start(task);
    EXPECT_TRUE(recorder.wait_finished());
    pool.waitForDone();
    QStringList events;
    for (const Emission& e : recorder.emissions()) {
        events << (e.signal == QLatin1String("error")
                       ? "error:" + failure_type_name(e.args.value(0).value<FailureKind>()) + "|" + e.args.value(1).toString()
                       : e.signal);
    }
    events.removeAll(QStringLiteral("detailed_progress"));
    return events;
}

TEST(RequestTimeBounds, EachRequestEndsAtItsBoundWhileEachByteKeepsTheStallWatchQuiet)
{
    HttpsServer server;
    ScopedEnv env;
    env.set("VORLAN_CA_BUNDLE", server.ca_bundle_path());
    env.unset_proxies();
    LogCapture log;
    QTemporaryDir dir;

    // One byte every 100 ms: the 1 s stall watch never fires, and the whole would take 30 s.
    Reply drip = Reply::ok(QByteArray(300, 'a'));
    drip.drip_bytes = 1;
    drip.drip_interval_ms = 100;
    server.route("/drip", drip);
    server.route("/hop", Reply::redirect(server.url("/drip")));
    // An archive that arrives steadily over about 3 s, beyond every bound above.
    Reply slow_archive = Reply::ok(QByteArray(3000, 'z'));
    slow_archive.drip_bytes = 300;
    slow_archive.drip_interval_ms = 300;
    server.route("/game.zip", slow_archive);

    struct Case {
        const char* name;
        std::function<QStringList()> run;
        QStringList outcome;
    };
    const QString archive = QDir(dir.path()).filePath("game.zip");
    const auto check = [&](const char* path) {
        auto task = std::make_shared<CheckForUpdatesWorker>(server.url(path), release::ReleaseTrust{}, 1, 2);
        return run_task(task.get(), task->signals);
    };
    const QList<Case> cases = {
        {"manifest, 2 s", [&] { return check("/drip"); },
         {"error:Network Error|Timed out: no complete answer within 2 s", "finished"}},
        {"manifest through a redirect: the bound covers every hop", [&] { return check("/hop"); },
         {"error:Network Error|Timed out: no complete answer within 2 s", "finished"}},
        {"image, 1 s",
         [&] {
             ImageLimits limits;
             limits.total_timeout_seconds = 1;
             const std::optional<QString> file = download_generic_image(server.url("/drip"), dir.path(), "bg", limits);
             const QStringList lines = log.messages_starting_with("ERROR: Failed to download image from ");
             return QStringList{file.value_or("no file"), lines.value(0).section(": ", 2)};
         },
         {"no file", "Timed out: no complete answer within 1 s"}},
        {"archive, no total bound",
         [&] {
             auto task = std::make_shared<UpdateDownloadWorker>(server.url("/game.zip"), archive, std::nullopt,
                                                                std::nullopt, 1);
             return run_task(task.get(), task->signals) << QString::number(QFileInfo(archive).size());
         },
         {"started", "completed", "finished", "3000"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.run(), c.outcome) << c.name;
}

}  // namespace
