// Tests of the download task against the in-process HTTPS server: emissions, checksum, failures, removal, sampling.
#include "release/names.h"
#include "tasks/update_download_worker.h"

#include "support/https_server.h"
#include "support/task_recorder.h"
#include "support/test_env.h"
#include "support/zip_builder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <cmath>
#include <functional>
#include <limits>

namespace {

const double kInf = std::numeric_limits<double>::infinity();

QString sha256_hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

struct Outcome {
    QStringList names;
    QStringList steps;
    std::vector<std::pair<QString, QString>> errors;
    std::vector<ProgressRecord> records;
};

class DownloadTest : public ::testing::Test {
protected:
    DownloadTest() : server(HttpsServer::Options{HttpsServer::Certificate::Trusted, true})
    {
        env.set("VORLAN_CA_BUNDLE", server.ca_bundle_path());
        env.unset_proxies();
        game = QDir(root.path()).filePath("game");
        target = QDir(game).filePath("update.zip");
    }

    Outcome download(const QString& url, const std::optional<QString>& checksum = std::nullopt,
                     const std::optional<qint64>& size = std::nullopt,
                     const std::function<void(UpdateDownloadWorker&)>& prepare = {}, int timeout_seconds = 5)
    {
        auto task = std::make_shared<UpdateDownloadWorker>(url, target, checksum, size, timeout_seconds);
        task->set_ca_bundle(server.ca_bundle_path());
        TaskRecorder recorder(task->signals);
        if (prepare)
            prepare(*task);
        QThreadPool pool;
        pool.start(task.get());
        EXPECT_TRUE(recorder.wait_finished());
        pool.waitForDone();
        return {recorder.names(), recorder.steps(), recorder.errors(), recorder.progress_records()};
    }

    QByteArray on_disk() const
    {
        QFile f(target);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    HttpsServer server;
    ScopedEnv env;
    LogCapture log;
    QTemporaryDir root;
    QString game;
    QString target;
    const QByteArray body = zip_fixture::noise(300000, 11);
};

TEST(UpdateDownloadFileName, LastSegmentOrUpdateZip)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"https://host/files/game-1.2.zip", "game-1.2.zip"},
        {"https://host/files/", "update.zip"},
        {"https://host/get?file=a.zip", "get?file=a.zip"},
        {"https://host/a.zip#frag", "a.zip#frag"},
        {"https://host/dir\\win.zip", "win.zip"},
        {"https://host/files/..", "update.zip"},
        {"https://host/files/.", "update.zip"},
        {"", "update.zip"},
    };
    for (const auto& [url, name] : cases)
        EXPECT_EQ(release::download_file_name(url), name) << url.toStdString();
}

TEST(ProgressRecord, QuotientFirstUnknownSizeAndOvershoot)
{
    const ProgressRecord r = make_progress_record(29, 100, 8.0 * 1048576);
    EXPECT_EQ(r.percent, 28);  // 0.29 * 100 is 28.999... in double
    EXPECT_DOUBLE_EQ(r.speed, 8.0);
    EXPECT_DOUBLE_EQ(r.eta, (71.0 * 8.0) / (8.0 * 1048576));

    const ProgressRecord unknown = make_progress_record(500, 0, 1000.0);
    EXPECT_EQ(unknown.percent, -1);
    EXPECT_TRUE(std::isinf(unknown.eta) && unknown.eta > 0);

    const ProgressRecord no_speed = make_progress_record(10, 100, 0.0);
    EXPECT_EQ(no_speed.percent, 10);
    EXPECT_TRUE(std::isinf(no_speed.eta) && no_speed.eta > 0);

    // More than the total (a total that counts compressed bytes): complete, never beyond.
    const ProgressRecord over = make_progress_record(150, 100, 800.0);
    EXPECT_EQ(over.percent, 100);
    EXPECT_DOUBLE_EQ(over.eta, 0.0);
    const ProgressRecord far_over = make_progress_record(130736, 100, 800.0);
    EXPECT_EQ(far_over.percent, 100);
    EXPECT_DOUBLE_EQ(far_over.eta, 0.0);
}

TEST(ProgressRecord, SmoothingTakesOneTenthNew)
{
    EXPECT_DOUBLE_EQ(smooth_speed(0.0, 1000.0), 1000.0);
    EXPECT_DOUBLE_EQ(smooth_speed(1000.0, 2000.0), 1100.0);
    EXPECT_DOUBLE_EQ(smooth_speed(1100.0, 0.0), 990.0);
}

TEST_F(DownloadTest, CompletesAndKeepsTheFileWhenTheChecksumMatches)
{
    server.route("/files/game.zip", Reply::ok(body));
    const QString url = server.url("/files/game.zip");
    // Upper-case digits match: the comparison is in lower case.
    const Outcome run = download(url, sha256_hex(body).toUpper());
    EXPECT_EQ(run.names, QStringList({"started", "completed", "finished"}));  // too quick for a sample
    EXPECT_EQ(run.steps, QStringList({"started", "completed"}));
    EXPECT_EQ(on_disk(), body);
    EXPECT_TRUE(log.text().contains("[INFO    ] Starting download from: " + url + " -> " + target));
    EXPECT_FALSE(log.text().contains("Removed partial download file"));
}

TEST_F(DownloadTest, ALinkUnderTheArchivesNameIsReplacedNeverWrittenThrough)
{
    server.route("/files/game.zip", Reply::ok(body));
    const QString outside = QDir(root.path()).filePath("outside.txt");
    write_text_file(outside, "the player's");
    QDir().mkpath(game);
    ASSERT_TRUE(QFile::link(outside, target));
    const Outcome run = download(server.url("/files/game.zip"), sha256_hex(body));
    EXPECT_EQ(run.steps, QStringList({"started", "completed"}));
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    EXPECT_EQ(on_disk(), body);
    EXPECT_EQ(read_text_file(outside), "the player's");
}

TEST_F(DownloadTest, CompletesWithoutChecksumOrWithAnEmptyOne)
{
    server.route("/a.zip", Reply::ok(body));
    for (const std::optional<QString>& checksum : {std::optional<QString>(), std::optional<QString>("")}) {
        const Outcome run = download(server.url("/a.zip"), checksum);
        EXPECT_EQ(run.steps, QStringList({"started", "completed"}));
        EXPECT_EQ(on_disk(), body);
    }
}

// Refused bytes never take the archive's name: the body streams under a temporary name, which goes
// with them; nothing is left in the folder.
TEST_F(DownloadTest, AChecksumMismatchLeavesNothingUnderTheArchivesName)
{
    server.route("/a.zip", Reply::ok(body));
    for (const QString& checksum : {QString(64, 'a'), " " + sha256_hex(body), sha256_hex(body) + " "}) {
        QDir(game).removeRecursively();
        LogCapture case_log;
        const Outcome run = download(server.url("/a.zip"), checksum);
        EXPECT_EQ(run.names, QStringList({"started", "error", "finished"}));
        ASSERT_EQ(run.errors.size(), 1u);
        EXPECT_EQ(run.errors[0], std::make_pair(QString("Checksum Error"), QString("File verification failed.")));
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_EQ(QDir(game).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
        EXPECT_EQ(case_log.messages_starting_with("WARNING: The downloaded archive failed verification; removing its bytes: ")
                      .size(), 1);
    }
}

// Every network failure gives ("Download Error", the client's text) and removes the file, also one
// left by an earlier attempt.
TEST_F(DownloadTest, NetworkFailuresRemoveTheFile)
{
    Reply cut = Reply::ok(body);
    cut.cut_at = 100000;
    Reply stall_mid = Reply::ok(body);
    stall_mid.stall_at = 100000;
    Reply stall_start = Reply::ok(body);
    stall_start.stall_at = 0;
    Reply bad_length = Reply::ok(body);
    bad_length.send_length = false;
    bad_length.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("abc")));
    server.route("/missing.json", Reply::json(404, R"({"error":"gone"})"));
    server.route("/busy", Reply::json(503, R"({"error":"busy"})"));
    server.route("/cut", cut);
    server.route("/stall-mid", stall_mid);
    server.route("/stall-start", stall_start);
    server.route("/loop", Reply::redirect(server.url("/loop")));
    server.route("/bad-length", bad_length);

    struct Case {
        QString url;
        QString error;  // the text, or empty when only non-empty matters
    };
    const std::vector<Case> cases = {
        {server.url("/missing.json"), "HTTP 404 Not Found"},
        {server.url("/busy"), "HTTP 503 Service Unavailable"},
        {server.url("/cut"), ""},
        {server.url("/stall-mid"), "Timed out: no data received for 1 s"},
        {server.url("/stall-start"), "Timed out: no data received for 1 s"},
        {server.url("/loop"), "Too many redirects (more than 10)"},
        {server.url("/bad-length"), ""},
        {"ftp://127.0.0.1/a.zip", ""},
        {"https://127.0.0.1:1/a.zip", ""},
    };
    for (const Case& c : cases) {
        write_text_file(target, "left by an earlier attempt");
        LogCapture case_log;
        const Outcome run = download(c.url, sha256_hex(body), std::nullopt, {}, 1);
        ASSERT_EQ(run.errors.size(), 1u) << c.url.toStdString();
        EXPECT_EQ(run.errors[0].first, "Download Error") << c.url.toStdString();
        if (c.error.isEmpty())
            EXPECT_FALSE(run.errors[0].second.isEmpty()) << c.url.toStdString();
        else
            EXPECT_EQ(run.errors[0].second, c.error) << c.url.toStdString();
        EXPECT_EQ(run.names.last(), "finished");
        EXPECT_FALSE(QFileInfo::exists(target)) << c.url.toStdString();
        EXPECT_TRUE(case_log.text().contains("[INFO    ] Removed partial download file: " + target)) << c.url.toStdString();
        // Network failures log nothing of their own.
        EXPECT_FALSE(case_log.text().contains("[ERROR   ]")) << c.url.toStdString();
    }
}

TEST_F(DownloadTest, PlainHttpWithoutChecksumIsRefused)
{
    server.route("/a.zip", Reply::ok(body));
    server.route("/to-http", Reply::redirect(server.plain_url("/a.zip")));

    // Directly: refused before anything is sent.
    Outcome run = download(server.plain_url("/a.zip"));
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0].first, "Download Error");
    EXPECT_TRUE(run.errors[0].second.contains("without a checksum")) << run.errors[0].second.toStdString();
    EXPECT_EQ(server.request_count("/a.zip"), 0);
    EXPECT_FALSE(QFileInfo::exists(target));

    // Through a redirect from https: the hop to http is refused.
    run = download(server.url("/to-http"), QString(""));
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0].first, "Download Error");
    EXPECT_TRUE(run.errors[0].second.contains("http")) << run.errors[0].second.toStdString();
    EXPECT_EQ(server.request_count("/a.zip"), 0);
    EXPECT_FALSE(QFileInfo::exists(target));

    // With a checksum the archive is verified, so plain http and the redirect are fine.
    run = download(server.plain_url("/a.zip"), sha256_hex(body));
    EXPECT_EQ(run.steps, QStringList({"started", "completed"}));
    run = download(server.url("/to-http"), sha256_hex(body));
    EXPECT_EQ(run.steps, QStringList({"started", "completed"}));
    EXPECT_EQ(on_disk(), body);
}

TEST_F(DownloadTest, FileSystemFailuresGiveTheFileErrorPair)
{
    server.route("/a.zip", Reply::ok(body));

    // The folder cannot be created: a file takes its name.
    write_text_file(game, "a file where the game folder should be");
    Outcome run = download(server.url("/a.zip"));
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0].first, "File Error");
    EXPECT_TRUE(run.errors[0].second.startsWith("Cannot write to disk: ")) << run.errors[0].second.toStdString();
    EXPECT_EQ(read_text_file(game), "a file where the game folder should be");
    QFile::remove(game);

    // The download path is a folder: the file cannot be opened, and the folder is never removed.
    QDir().mkpath(target);
    write_text_file(QDir(target).filePath("inside.txt"), "kept");
    run = download(server.url("/a.zip"));
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0].first, "File Error");
    EXPECT_TRUE(run.errors[0].second.startsWith("Cannot write to disk: "));
    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_EQ(read_text_file(QDir(target).filePath("inside.txt")), "kept");
    EXPECT_TRUE(log.text().contains("[ERROR   ] Could not remove partial download file '" + target + "': "));
    QDir(target).removeRecursively();

    // A disk that fills up mid-transfer has a test of its own (disk_full_test): a link to
    // /dev/full no longer stands in for one, since a link under the archive's name is replaced.

    // A folder without write access (only where locks hold: not for root, not on Windows folders).
    if (!permission_locks_ignored()) {
        QDir().mkpath(game);
        QFile::setPermissions(game, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        run = download(server.url("/a.zip"));
        QFile::setPermissions(game, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ASSERT_EQ(run.errors.size(), 1u);
        EXPECT_EQ(run.errors[0].first, "File Error");
        EXPECT_FALSE(QFileInfo::exists(target));
    }
}

TEST_F(DownloadTest, CancelBeforeTheFirstChunkWritesNothing)
{
    server.route("/a.zip", Reply::ok(body));
    write_text_file(target, "old");
    const Outcome run = download(server.url("/a.zip"), std::nullopt, std::nullopt,
                                 [](UpdateDownloadWorker& task) { task.cancel(); });
    EXPECT_EQ(run.names, QStringList({"started", "error", "finished"}));
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0], std::make_pair(QString("Cancelled"), QString("Download cancelled by user.")));
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(log.text().contains("[WARNING ] Update download/extraction cancel requested."));
    EXPECT_TRUE(log.text().contains("Removed partial download file: " + target));
}

TEST_F(DownloadTest, CancelMidTransferDropsTheChunkAndRemovesTheFile)
{
    Reply slow = Reply::ok(body);
    slow.drip_bytes = 20000;
    slow.drip_interval_ms = 100;  // about 1.5 s in all
    server.route("/slow.zip", slow);
    const Outcome run = download(server.url("/slow.zip"), std::nullopt, std::nullopt, [](UpdateDownloadWorker& task) {
        // Direct: runs on the pool thread at the first sample, before the next chunk is taken.
        QObject::connect(task.signals, &DownloadSignals::detailed_progress, [&task] { task.cancel(); });
    });
    EXPECT_EQ(run.names, QStringList({"started", "detailed_progress", "error", "finished"}));
    EXPECT_EQ(run.errors[0].first, "Cancelled");
    ASSERT_EQ(run.records.size(), 1u);
    EXPECT_LT(run.records[0].percent, 100);
    // The bytes went to a temporary name, removed with them; nothing is left in the folder.
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(QDir(game).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(log.messages_starting_with("INFO: Removed partial download file: " + game).size(), 1);
}

TEST_F(DownloadTest, ACancelCountsBeforeTheAnswerToo)
{
    // Cancelled before the request: none goes out, and the cancel is what the task reports.
    server.route("/missing", Reply::json(404, "{}"));
    const Outcome early = download(server.url("/missing"), std::nullopt, std::nullopt,
                                   [](UpdateDownloadWorker& task) { task.cancel(); });
    ASSERT_EQ(early.errors.size(), 1u);
    EXPECT_EQ(early.errors[0].first, "Cancelled");
    EXPECT_EQ(server.request_count("/missing"), 0);

    // Cancelled while the server holds the request before its headers: it ends at once, not at the time-out.
    std::atomic<bool> release{false};
    server.route("/held", [&release](const SeenRequest&) {
        for (int i = 0; i < 300 && !release.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return Reply::ok("late");
    });
    const auto started = std::chrono::steady_clock::now();
    const Outcome held = download(server.url("/held"), std::nullopt, std::nullopt, [](UpdateDownloadWorker& task) {
        QTimer::singleShot(300, [&task] { task.cancel(); });
    }, 30);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    release.store(true);
    ASSERT_EQ(held.errors.size(), 1u);
    EXPECT_EQ(held.errors[0], std::make_pair(QString("Cancelled"), QString("Download cancelled by user.")));
    EXPECT_LT(seconds, 10.0) << "the 30 s time-out did not end it";
    EXPECT_FALSE(QFileInfo::exists(target));
}

// A server that drips: samples come only when a chunk arrives more than 0.5 s after the last sample.
TEST_F(DownloadTest, SamplesAtMostEveryHalfSecondWithSmoothedSpeed)
{
    Reply slow = Reply::ok(body.left(40000));
    slow.drip_bytes = 2000;
    slow.drip_interval_ms = 100;  // 20 pieces over about 2 s
    server.route("/slow.zip", slow);
    const auto started = std::chrono::steady_clock::now();
    const Outcome run = download(server.url("/slow.zip"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(run.steps, QStringList({"started", "completed"}));
    ASSERT_GE(run.records.size(), 2u);
    // Never more than one sample per started half second.
    EXPECT_LE(static_cast<double>(run.records.size()), seconds / 0.5);
    int last_percent = -1;
    for (const ProgressRecord& r : run.records) {
        EXPECT_GT(r.percent, last_percent);
        // At most 100: on a busy machine the last pieces may come late enough to be sampled too.
        EXPECT_LE(r.percent, 100);
        EXPECT_GT(r.speed, 0.0);
        EXPECT_TRUE(std::isfinite(r.eta));
        EXPECT_GE(r.eta, 0.0);
        last_percent = r.percent;
    }
    // The displayed speed is smoothed, so it lies well below a burst and well above zero.
    EXPECT_LT(run.records.back().speed, 1.0);  // about 0.15 Mbps (20 kB/s)
}

TEST_F(DownloadTest, TotalComesFromTheExpectedSizeElseContentLength)
{
    Reply slow = Reply::ok(body.left(30000));
    slow.drip_bytes = 5000;
    slow.drip_interval_ms = 300;
    Reply slow_unsized = slow;
    slow_unsized.send_length = false;
    server.route("/sized", slow);
    server.route("/unsized", slow_unsized);

    // The expected size wins over Content-Length, even when they differ: 4x the real size caps at 25%.
    Outcome run = download(server.url("/sized"), std::nullopt, qint64(120000));
    ASSERT_FALSE(run.records.empty());
    for (const ProgressRecord& r : run.records)
        EXPECT_LE(r.percent, 25);

    // Content-Length as the total.
    run = download(server.url("/sized"));
    ASSERT_FALSE(run.records.empty());
    EXPECT_GT(run.records.back().percent, 25);

    // An expected size of 0, or neither size nor header: unknown, -1 and infinity in every record.
    for (const auto& [path, size] : {std::make_pair(QString("/sized"), std::optional<qint64>(0)),
                                     std::make_pair(QString("/unsized"), std::optional<qint64>())}) {
        run = download(server.url(path), std::nullopt, size);
        ASSERT_FALSE(run.records.empty()) << path.toStdString();
        for (const ProgressRecord& r : run.records) {
            EXPECT_EQ(r.percent, -1);
            EXPECT_EQ(r.eta, kInf);
        }
        EXPECT_EQ(run.steps.last(), "completed");
    }

}

TEST_F(DownloadTest, NoMoreThanTheManifestsSizeIsTaken)
{
    // No length announced: the body runs on for as long as the server likes.
    Reply unsized = Reply::ok(body);
    unsized.send_length = false;
    server.route("/unsized", unsized);
    struct Case {
        const char* path;
        std::optional<qint64> size;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"/unsized", qint64(5000), true},
        {"/unsized", qint64(body.size()), false},
        {"/unsized", std::nullopt, false},  // nothing to bound it by but the checksum
    };
    for (const Case& c : cases) {
        const Outcome run = download(server.url(c.path), sha256_hex(body), c.size);
        if (c.refused) {
            ASSERT_EQ(run.errors.size(), 1u) << c.path;
            EXPECT_EQ(run.errors[0], std::make_pair(QString("Download Error"), QString("The server sent more than the 5000 bytes expected")));
            EXPECT_FALSE(QFileInfo::exists(target));
        } else {
            EXPECT_EQ(run.steps.last(), "completed") << c.path;
        }
        for (const ProgressRecord& r : run.records) {
            EXPECT_LE(r.percent, 100);
            EXPECT_GE(r.eta, 0.0);
        }
    }
}

TEST_F(DownloadTest, GzipEncodedBodiesAreStoredDecoded)
{
    Reply gz = Reply::ok(body);
    gz.gzip = true;
    server.route("/gz.zip", gz);
    const Outcome run = download(server.url("/gz.zip"), sha256_hex(body));
    EXPECT_EQ(run.steps, QStringList({"started", "completed"}));
    EXPECT_EQ(on_disk(), body);
}

TEST_F(DownloadTest, AnEmptyBodyGivesAnEmptyFile)
{
    server.route("/empty.zip", Reply::ok(QByteArray()));
    const Outcome run = download(server.url("/empty.zip"), sha256_hex(QByteArray()));
    EXPECT_EQ(run.steps, QStringList({"started", "completed"}));
    EXPECT_TRUE(QFileInfo(target).isFile());
    EXPECT_EQ(QFileInfo(target).size(), 0);
}

}  // namespace

TEST_F(DownloadTest, CancelEndsAStalledTransferWithoutWaitingForTheTimeOut)
{
    Reply stall = Reply::ok(body);
    stall.stall_at = 1000;
    server.route("/stall.zip", stall);
    auto task = std::make_shared<UpdateDownloadWorker>(server.url("/stall.zip"), target, std::nullopt, std::nullopt, 30);
    task->set_ca_bundle(server.ca_bundle_path());
    TaskRecorder recorder(task->signals);
    QThreadPool pool;
    pool.start(task.get());
    QTest::qWait(700);  // the first bytes are in, then the server goes silent
    task->cancel();
    // Well inside the 30 s stall time-out: the cancel itself ended the transfer.
    EXPECT_TRUE(recorder.wait_finished(10000));
    pool.waitForDone();
    ASSERT_EQ(recorder.errors().size(), 1u);
    EXPECT_EQ(recorder.errors()[0], std::make_pair(QString("Cancelled"), QString("Download cancelled by user.")));
    EXPECT_FALSE(QFileInfo::exists(target));
}
