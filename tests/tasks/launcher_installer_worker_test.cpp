// The launcher installer download against the in-process HTTPS server: only a body of the signed size and digest is kept.
#include "tasks/launcher_installer_worker.h"

#include "core/paths.h"

#include "support/https_server.h"
#include "support/task_recorder.h"
#include "support/test_env.h"
#include "support/zip_builder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

QString sha256_hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class LauncherInstallerTest : public ::testing::Test {
protected:
    // The folder is only named here, not created, so in most tests the task starts without it.
    // files() returns an empty list for a missing folder too.
    LauncherInstallerTest()
    {
        env.unset_proxies();
        folder = QDir(root.path()).filePath("settings/launcher-update");
    }

    // Size and digest describe the bytes passed in, not what the route serves. The refused cases
    // rest on that gap: the installer is described by body while the server sends something else.
    release::LauncherInstaller installer(const QByteArray& bytes) const
    {
        return {"test-platform", server.url("/setup"), sha256_hex(bytes), bytes.size()};
    }

    // The returned pointer belongs to the fixture, and the next run() replaces the recorder behind
    // it, so read the results before running again.
    TaskRecorder* run(const release::LauncherInstaller& wanted)
    {
        auto task = std::make_shared<LauncherInstallerWorker>(wanted, folder, "setup", 5);
        task->set_ca_bundle(server.ca_bundle_path());
        recorder = std::make_unique<TaskRecorder>(task->signals);
        QThreadPool pool;
        pool.start(task.get());
        EXPECT_TRUE(recorder->wait_finished());
        pool.waitForDone();
        return recorder.get();
    }

    // Hidden files are listed too, so a temporary file whose name starts with a dot would not go
    // unnoticed.
    QStringList files() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

    HttpsServer server;
    ScopedEnv env;
    LogCapture log;
    QTemporaryDir root;
    QString folder;
    std::unique_ptr<TaskRecorder> recorder;
    const QByteArray body = zip_fixture::noise(200000, 7);
};

}  // namespace

TEST_F(LauncherInstallerTest, MatchingBodyGetsItsFinalNameAndReplacesAnOldOne)
{
    QDir().mkpath(folder);
    write_text_file(QDir(folder).filePath("setup"), "an installer from an earlier attempt");
    server.route("/setup", Reply::ok(body));
    TaskRecorder* r = run(installer(body));
    EXPECT_TRUE(r->errors().empty());
    // The task names the file as the launcher joins paths (native separators on Windows).
    ASSERT_EQ(r->steps(), QStringList{"installer_ready"});
    EXPECT_EQ(r->arguments("installer_ready"), QVariantList{path_join(folder, QStringLiteral("setup"))});
    EXPECT_EQ(r->names().last(), "finished");
    EXPECT_EQ(r->progress_values().back(), 100);
    QFile file(QDir(folder).filePath("setup"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body);
    // The single entry shows both that the old installer was replaced and that no temporary file
    // stayed beside it.
    EXPECT_EQ(files(), QStringList{"setup"});
}

// Whatever goes wrong, no file is left under the final name (nor a temporary one) to be run later.
TEST_F(LauncherInstallerTest, RefusedBodiesLeaveNothingBehind)
{
    // One flipped bit keeps the length at 200000, so only the digest can tell. The bodies of
    // 199999 and 200001 bytes below differ in length as well, and the cut one ends after 50000.
    QByteArray one_byte_changed = body;
    one_byte_changed[1000] = static_cast<char>(one_byte_changed[1000] ^ 0x01);
    struct Case {
        const char* label;
        Reply reply;
        QString error_type;
    };
    Reply cut = Reply::ok(body);
    cut.cut_at = 50000;
    const std::vector<Case> cases = {
        {"one byte changed", Reply::ok(one_byte_changed), "Verification Error"},
        {"shorter than signed", Reply::ok(body.left(body.size() - 1)), "Verification Error"},
        {"longer than signed", Reply::ok(body + "x"), "Verification Error"},
        {"cut connection", cut, "Network Error"},
        {"not found", Reply::json(404, "{}"), "Network Error"},
    };
    // The cases share one folder without tidying up between them, so a file left by one would also
    // fail those after it; the first label reported is the one to look at.
    for (const Case& c : cases) {
        server.route("/setup", c.reply);
        TaskRecorder* r = run(installer(body));
        ASSERT_EQ(r->errors().size(), 1u) << c.label;
        EXPECT_EQ(r->errors()[0].first, c.error_type) << c.label << ": " << r->errors()[0].second.toStdString();
        EXPECT_TRUE(r->steps().isEmpty()) << c.label;
        EXPECT_TRUE(files().isEmpty()) << c.label << ": " << files().join(", ").toStdString();
    }
    EXPECT_TRUE(log.text().contains("Launcher update refused: "));
}

TEST_F(LauncherInstallerTest, PlainHttpIsNeverFetched)
{
    HttpsServer plain(HttpsServer::Options{HttpsServer::Certificate::Trusted, true});
    plain.route("/setup", Reply::ok(body));
    // Size and digest are right and the server would answer, so the scheme of the URL is the only
    // ground for refusal. The request count of 0 shows that it is judged before anything is sent.
    release::LauncherInstaller wanted = installer(body);
    wanted.url = plain.plain_url("/setup");
    TaskRecorder* r = run(wanted);
    ASSERT_EQ(r->errors().size(), 1u);
    EXPECT_EQ(plain.request_count("/setup"), 0);
    EXPECT_TRUE(files().isEmpty());
}
