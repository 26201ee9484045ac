// A cut or cancelled archive download continues where it stopped, and starts again when the server's copy changed.
#include "install/kept_download.h"
#include "tasks/disk_room.h"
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
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>

namespace {

// Gives lower-case hex, the form in which run() hands the archive's checksum to the task.
QString sha256_hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A file that cannot be opened reads as empty, so a missing target fails the comparison with the 3
// MiB archive instead of stopping the test. Missing and empty look the same here, which is why
// tests about absence ask QFileInfo::exists as well.
QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The start byte of a "bytes=N-" Range header, or -1.
qint64 range_start(const SeenRequest& request)
{
    // Header names are looked up in lower case. A request without a Range header yields an empty
    // value, which fails the prefix check below and gives -1; the tests read that as "asked from
    // byte 0".
    const QByteArray range = request.headers.value("range");
    if (!range.startsWith("bytes=") || !range.endsWith('-'))
        return -1;
    bool ok = false;
    // Seven characters are not digits: the six of "bytes=" and the closing dash. "bytes=1500-" has
    // 11 characters, so mid(6, 4) gives "1500". For "bytes=-" nothing is left, toLongLong clears
    // ok, and the result is -1.
    const qint64 start = range.mid(6, range.size() - 7).toLongLong(&ok);
    return ok ? start : -1;
}

// A server that honours Range and If-Range the way a static file server does.
Reply serve_ranges(const SeenRequest& request, const QByteArray& body, const QByteArray& etag)
{
    const qint64 start = range_start(request);
    const QByteArray if_range = request.headers.value("if-range");
    // The answer starts as a plain 200 with the whole body and turns into a 206 only at the end,
    // so the early return below already holds a complete full reply with its ETag.
    Reply reply = Reply::ok(body);
    reply.headers.append(qMakePair(QByteArray("ETag"), QByteArray(etag)));
    reply.headers.append(qMakePair(QByteArray("Accept-Ranges"), QByteArray("bytes")));
    // An If-Range that names another ETag voids the range and the whole body goes out. A range
    // without If-Range is honoured whatever the ETag; the "206 under another ETag" case depends on
    // that.
    if (start < 0 || (!if_range.isEmpty() && if_range != etag))
        return reply;
    if (start >= body.size()) {
        Reply refused = Reply::json(416, "{}");
        refused.headers.append(qMakePair(QByteArray("Content-Range"), QByteArray("bytes */" + QByteArray::number(body.size()))));
        return refused;
    }
    reply.status = 206;
    reply.body = body.mid(static_cast<int>(start));
    // Both ends are inclusive, hence the size - 1: a start of 1572864 in 3145728 bytes gives
    // "bytes 1572864-3145727/3145728". This header must stay the last one appended, because the
    // "another total" case rewrites headers.last().
    reply.headers.append(qMakePair(QByteArray("Content-Range"), QByteArray("bytes " + QByteArray::number(start) + '-' + QByteArray::number(body.size() - 1)
                                               + '/' + QByteArray::number(body.size()))));
    return reply;
}

// Each test gets a new object, and with it its own server, temporary folder and log. Within one
// test, the request counts and the kept files carry over from one run() to the next, which is what
// lets a second run continue the first. The tests set the routes, and where needed url and
// mirrors, before they call run().
class ResumeTest : public ::testing::Test {
protected:
    ResumeTest()
    {
        env.set("VORLAN_CA_BUNDLE", server.ca_bundle_path());
        env.unset_proxies();
        // The archive's final name and the kept part with its record share this folder: target is
        // built from it here, and kept_part_path() and kept_record_path() are given the same path.
        // Removing the folder therefore resets a test completely.
        game = QDir(root.path()).filePath("game");
        QDir().mkpath(game);
        target = QDir(game).filePath("update.zip");
        url = server.url("/update.zip");
    }

    // One run of the task as the window starts it; the errors it reported.
    std::vector<std::pair<QString, QString>> run(const std::function<void(UpdateDownloadWorker&)>& during = {})
    {
        // States the true checksum and size of the archive, so an error from this run comes from
        // the transfer or from the bytes on disk, not from what the release claims.
        return run_expecting(sha256_hex(archive), archive.size(), during);
    }

    // The same, for a release that gives the archive's checksum (or none) and size as stated.
    std::vector<std::pair<QString, QString>> run_expecting(const std::optional<QString>& sha256, qint64 size,
                                                           const std::function<void(UpdateDownloadWorker&)>& during = {})
    {
        // The mirror test expects "stalled for 2 s" in the log, so the 2 given here and that text
        // have to change together.
        auto task = std::make_shared<UpdateDownloadWorker>(url, target, sha256, size, 2);
        task->set_ca_bundle(server.ca_bundle_path());
        task->set_resumable(true);
        task->set_mirrors(mirrors);
        // The recorder is attached before the pool starts the task; a signal sent earlier would be
        // lost, and wait_finished() could miss the end.
        TaskRecorder recorder(task->signals);
        // Runs on the test's own thread before the task starts. It can arm a timer here, but the
        // timer fires only while this thread processes events, that is, during wait_finished()
        // below.
        if (during)
            during(*task);
        QThreadPool pool;
        // The pool receives a bare pointer while the shared_ptr stays the owner. This works only
        // for a runnable whose autoDelete is off; otherwise the pool would delete it too.
        pool.start(task.get());
        EXPECT_TRUE(recorder.wait_finished());
        // The finished signal can arrive while the worker's run is still returning on the pool
        // thread. Waiting here keeps the task alive until that thread has left it.
        pool.waitForDone();
        // Copied out because the recorder ends with this function. Each run overwrites both lists,
        // so a test has to look at them before it starts the next one.
        steps = recorder.steps();
        mirror_moves = recorder.mirror_moves();
        return recorder.errors();
    }

    // Serves the archive with ranges; the first answer is cut after half of it.
    void serve_cut_once(const QByteArray& etag = "\"v1\"")
    {
        // The handler runs anew for each request and reads the archive through this, so the
        // fixture has to outlive the requests.
        server.route("/update.zip", [this, etag](const SeenRequest& request) {
            Reply reply = serve_ranges(request, archive, etag);
            // The count already includes the request being answered, so 1 means the first. The cut
            // falls after 1572864 of 3145728 bytes; a later request, such as the one that
            // continues, is answered in full.
            if (server.request_count("/update.zip") == 1)
                reply.cut_at = archive.size() / 2;
            return reply;
        });
    }

    // QFileInfo gives 0 for a file that does not exist, so 0 covers both "no part" and "an empty
    // part".
    qint64 kept_size() const { return QFileInfo(kept_part_path(game)).size(); }
    // The part and its record have to go together; either one left behind counts as something
    // kept.
    bool nothing_kept() const
    {
        return !QFileInfo::exists(kept_part_path(game)) && !QFileInfo::exists(kept_record_path(game));
    }

    // 3145728 bytes. ACancelKeepsTheBytesForTheNextStart needs the size to stay above 2 MiB: it
    // stalls the transfer at half and waits for 1 MiB on disk, which a smaller archive would never
    // reach. Declared before the server, it is also destroyed after it, and the route handlers
    // read it.
    const QByteArray archive = zip_fixture::noise(3 << 20, 11);
    HttpsServer server;
    ScopedEnv env;
    LogCapture log;
    QTemporaryDir root;
    QString game, target, url;
    QStringList steps;
    QStringList mirror_moves;
    QStringList mirrors;
};

TEST_F(ResumeTest, ACutDownloadFetchesOnlyTheRestNextTime)
{
    serve_cut_once();
    const auto first = run();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].first, "Download Error");
    // What the player sees of a failure is unchanged: nothing under the archive's name.
    EXPECT_FALSE(QFileInfo::exists(target));
    // The exact size is not fixed: bytes that arrived just before the cut need not have reached
    // the disk. The test takes whatever was kept, between 1 byte and half the archive, and holds
    // the next request to that number.
    const qint64 kept = kept_size();
    ASSERT_GT(kept, 0);
    ASSERT_LE(kept, archive.size() / 2);

    EXPECT_TRUE(run().empty());
    EXPECT_EQ(steps, QStringList({"started", "completed"}));
    EXPECT_EQ(read_all(target), archive);
    EXPECT_TRUE(nothing_kept());
    // Two requests over two runs: the cut was not retried within the first run, and the second
    // needed a single request for the rest.
    const QList<SeenRequest> requests = server.requests("/update.zip");
    ASSERT_EQ(requests.size(), 2);
    // The range starts exactly at the kept size, so no byte is fetched twice and none is skipped.
    // The If-Range below repeats the ETag of the first answer, which lets the server send the
    // whole body if its copy has changed.
    EXPECT_EQ(range_start(requests[1]), kept);
    EXPECT_EQ(requests[1].headers.value("if-range"), "\"v1\"");
}

TEST_F(ResumeTest, ACancelKeepsTheBytesForTheNextStart)
{
    // The first answer stops after half and waits; the window's close cancels it.
    server.route("/update.zip", [this](const SeenRequest& request) {
        Reply reply = serve_ranges(request, archive, "\"v1\"");
        // A stall holds the connection open where a cut would close it, so the first run cannot
        // end by a network error before the cancel arrives.
        if (server.request_count("/update.zip") == 1)
            reply.stall_at = archive.size() / 2;
        return reply;
    });
    // Cancelled once the writer has put a megabyte of the held transfer on disk.
    QTimer poll;
    // The timer lives outside the run, on the test's thread, and reaches the task only through the
    // reference handed over before the start.
    const auto first = run([this, &poll](UpdateDownloadWorker& task) {
        UpdateDownloadWorker* raw = &task;
        QObject::connect(&poll, &QTimer::timeout, [this, raw] {
            // 1048576 bytes lie below the stall at 1572864, so the mark is reached while the
            // transfer hangs. The condition stays true afterwards, so cancel() may be called again
            // at later ticks until the task ends.
            if (kept_size() >= (1 << 20))
                raw->cancel();
        });
        poll.start(10);
    });
    // The task is gone once run() returns, but the slot still holds its raw pointer. The next
    // run() processes events on this thread, so a timer left running would call cancel() on a
    // destroyed object.
    poll.stop();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], std::make_pair(QString("Cancelled"), QString("Download cancelled by user.")));
    EXPECT_FALSE(QFileInfo::exists(target));
    const qint64 kept = kept_size();
    ASSERT_GT(kept, 0);

    EXPECT_TRUE(run().empty());
    EXPECT_EQ(read_all(target), archive);
    EXPECT_EQ(range_start(server.requests("/update.zip").last()), kept);
}

// Whatever the server answers that is not exactly the rest of the same archive, the download starts
// again from byte 0 and still ends with the right file.
TEST_F(ResumeTest, AnAnswerThatIsNotTheRestStartsAgainFromTheBeginning)
{
    struct Case {
        const char* label;
        std::function<Reply(const SeenRequest&, const QByteArray& archive)> second;
        int requests;  // in the second run
    };
    // With requests at 1, the ranged request itself brought the whole body as a 200 and that body
    // is used. With 2, the answer to the ranged request is of no use and a second one without a
    // range follows.
    const std::vector<Case> cases = {
        {"the archive changed (another ETag): 200 with the whole body",
         [](const SeenRequest& r, const QByteArray& a) { return serve_ranges(r, a, "\"v2\""); }, 1},
        {"a server without ranges: 200",
         [](const SeenRequest&, const QByteArray& a) { return Reply::ok(a); }, 1},
        {"416: the range is not satisfiable",
         [](const SeenRequest& r, const QByteArray& a) {
             // Refuses only a request that carries a range. The one from byte 0 that follows gets
             // the whole archive, so the run can still complete.
             if (range_start(r) >= 0) {
                 Reply refused = Reply::json(416, "{}");
                 refused.headers.append(qMakePair(QByteArray("Content-Range"), QByteArray("bytes */" + QByteArray::number(a.size()))));
                 return refused;
             }
             return Reply::ok(a);
         }, 2},
        {"206 naming another total",
         [](const SeenRequest& r, const QByteArray& a) {
             // Only a 206 has Content-Range as its last header; in a 200 from serve_ranges the
             // last one is Accept-Ranges. The status check keeps the replacement away from the
             // follow-up request without a range.
             Reply reply = serve_ranges(r, a, "\"v1\"");
             if (reply.status == 206)
                 reply.headers.last().second.replace('/' + QByteArray::number(a.size()), "/99999999");
             return reply;
         }, 2},
        {"206 under another ETag, If-Range ignored",
         [](const SeenRequest& r, const QByteArray& a) {
             // With If-Range taken out of a copy of the request, serve_ranges no longer compares
             // ETags and sends the range, under "v3" although the kept bytes came with "v1".
             SeenRequest without = r;
             without.headers.remove("if-range");
             return serve_ranges(without, a, "\"v3\"");
         }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Takes away whatever an earlier case left, the finished archive included, so that each
        // case starts with nothing kept.
        QDir(game).removeRecursively();
        QDir().mkpath(game);
        // All cases share one path and the server's count runs on across them. If the first case
        // made 2 requests, before is 2 for the second case and its first request is number 3, the
        // one to cut.
        const int before = server.request_count("/update.zip");
        server.route("/update.zip", [this, &c, before](const SeenRequest& request) {
            if (server.request_count("/update.zip") == before + 1) {
                Reply reply = serve_ranges(request, archive, "\"v1\"");
                reply.cut_at = archive.size() / 2;
                return reply;
            }
            return c.second(request, archive);
        });
        ASSERT_EQ(run().size(), 1u);
        ASSERT_GT(kept_size(), 0);

        const auto second = run();
        EXPECT_TRUE(second.empty()) << (second.empty() ? "" : second[0].second.toStdString());
        EXPECT_EQ(read_all(target), archive);
        EXPECT_TRUE(nothing_kept());
        const QList<SeenRequest> requests = server.requests("/update.zip");
        // Leaves out the earlier cases and the single request of this case's first run. In the
        // first case, 2 requests - 0 - 1 leaves 1 for the second run.
        EXPECT_EQ(requests.size() - before - 1, c.requests);
        if (c.requests == 2) {
            EXPECT_EQ(range_start(requests.last()), -1);
        }
    }
}

TEST_F(ResumeTest, DamagedKeptBytesAreRefusedByTheChecksumAndTheNextTryStartsAtZero)
{
    serve_cut_once();
    ASSERT_EQ(run().size(), 1u);
    {
        // ReadWrite keeps the content, where WriteOnly alone would empty the part. Four bytes
        // change in place and the size stays the same, so the download continues as usual and only
        // the checksum of the whole file can tell. The braces close the file, and so flush it,
        // before the next run.
        QFile part(kept_part_path(game));
        ASSERT_TRUE(part.open(QIODevice::ReadWrite));
        ASSERT_TRUE(part.seek(1000));
        ASSERT_EQ(part.write("XXXX"), 4);
    }
    const auto second = run();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], std::make_pair(QString("Checksum Error"), QString("File verification failed.")));
    // The refused bytes never take the archive's name, nor stay to be continued.
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(nothing_kept());
    EXPECT_EQ(log.messages_starting_with("WARNING: The downloaded archive failed verification; removing its bytes: "
                                         + kept_part_path(game)).size(), 1);

    EXPECT_TRUE(run().empty());
    EXPECT_EQ(read_all(target), archive);
    // Only the first request is cut, so this third one brings the full archive; it carries no
    // range because the refused bytes are gone.
    EXPECT_EQ(range_start(server.requests("/update.zip").last()), -1);
}

// Whatever stands under the part's name that is not a file of its own is never written into: its
// name goes (a folder moves aside instead, since it may hold the player's files) and the download
// starts again from byte 0.
TEST_F(ResumeTest, APartThatIsNotAFileOfItsOwnIsNeverWrittenInto)
{
    const QString outside = QDir(root.path()).filePath("outside.bin");
    struct Case {
        const char* label;
        std::function<bool(const QString& part)> replace;  // puts it in the part's place; false: not possible here
    };
    // Moves the real part out, so a link put in its place leads to bytes of the right size and
    // content. The old file is removed first because QFile::rename does not overwrite an existing
    // one.
    const auto moved_outside = [&outside](const QString& part) {
        QFile::remove(outside);
        return QFile::rename(part, outside);
    };
    // The order of the conditions matters: the check for link support comes first, so on a system
    // without links the part is not moved at all.
    const std::vector<Case> cases = {
        {"a hard link to a file outside",
         [&](const QString& part) { return moved_outside(part) && make_hard_link(outside, part); }},
        {"a link to a file outside",
         [&](const QString& part) { return file_system_links_supported() && moved_outside(part) && QFile::link(outside, part); }},
        {"a folder holding the player's file",
         [&](const QString& part) {
             // Without a file outside, the comparison of outside further down is passed over for
             // this case. The part has to go as well, since a folder cannot take the name of an
             // existing file.
             QFile::remove(outside);
             QFile::remove(part);
             write_text_file(QDir(part).filePath("mine.txt"), "the player's");
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(game).removeRecursively();
        QDir().mkpath(game);
        const int before = server.request_count("/update.zip");
        server.route("/update.zip", [this, before](const SeenRequest& request) {
            Reply reply = serve_ranges(request, archive, "\"v1\"");
            if (server.request_count("/update.zip") == before + 1)
                reply.cut_at = archive.size() / 2;
            return reply;
        });
        ASSERT_EQ(run().size(), 1u);
        // Read before the replacement, as the measure for the outside file afterwards: had the
        // download written through the link, that file would have grown or changed.
        const QByteArray kept = read_all(kept_part_path(game));
        ASSERT_GT(kept.size(), 0);
        if (!c.replace(kept_part_path(game))) {
            std::cout << "[ SKIPPED  ] " << c.label << ": not possible on this system\n";
            continue;
        }

        const auto second = run();
        EXPECT_TRUE(second.empty()) << (second.empty() ? "" : second[0].second.toStdString());
        EXPECT_EQ(read_all(target), archive);
        EXPECT_TRUE(nothing_kept());
        EXPECT_EQ(range_start(server.requests("/update.zip").last()), -1);
        if (QFileInfo::exists(outside)) {
            EXPECT_EQ(read_all(outside), kept);
        }
        // The names begin with a dot, which makes them hidden on Unix; without QDir::Hidden the
        // list would come back empty there.
        const QStringList aside = QDir(game).entryList({".vorlan-download.part.aside-*"}, QDir::Dirs | QDir::Hidden);
        // The kind of case is told by its label: only the third contains "folder". Rewording a
        // label can therefore switch which of the two checks applies.
        if (QString(c.label).contains("folder")) {
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(read_text_file(QDir(game).filePath(aside[0] + "/mine.txt")), "the player's");
        } else {
            EXPECT_TRUE(aside.isEmpty());
        }
    }
}

TEST_F(ResumeTest, BytesKeptForAnotherArchiveAreDropped)
{
    serve_cut_once();
    ASSERT_EQ(run().size(), 1u);
    // Makes sure there is something to drop; otherwise the 0 below would prove nothing. Only the
    // URL differs in that call, with checksum and size as before, and the call itself deletes the
    // part and its record.
    ASSERT_GT(kept_size(), 0);
    // The manifest now names another archive: what was kept for the old one is of no use.
    EXPECT_EQ(usable_kept_bytes(game, server.url("/other.zip"), sha256_hex(archive), archive.size()), 0);
    EXPECT_TRUE(nothing_kept());
}

TEST_F(ResumeTest, TooLittleRoomIsReportedBeforeAnyByteIsFetched)
{
    server.route("/update.zip", Reply::ok(archive));
    // An archive far larger than any test machine's disk, by the update record's size.
    const auto errors = run_expecting(sha256_hex(archive), qint64(1) << 50);
    // The route would have answered, so the request count of 0 further down shows that the size
    // alone stopped the run.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, "Disk Space Error");
    // 2^50 bytes divided by 2^40 are 1024, hence "1024.0 TB". The free space and the path depend
    // on the machine, so the pattern accepts any number, unit and location there.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Not enough disk space: 1024\\.0 TB needed, [0-9.]+ (bytes|KB|MB|GB|TB) free on .+$"))
                    .match(errors[0].second)
                    .hasMatch())
        << errors[0].second.toStdString();
    EXPECT_EQ(server.request_count("/update.zip"), 0);
    EXPECT_FALSE(QFileInfo::exists(target));
}

// The main URL fails or stalls: the download moves to the next URL, continues from the kept bytes
// where that server allows it, and logs the move; the SHA-256 of the whole file still decides.
TEST_F(ResumeTest, AFailingOrStallingURLHandsTheDownloadToTheNextMirror)
{
    struct Case {
        const char* label;
        std::function<Reply(const SeenRequest&, const QByteArray& archive)> main;
        std::function<Reply(const SeenRequest&, const QByteArray& archive)> mirror;
        // -2 stands for any start above 0, because the number of bytes on disk at the moment of
        // the move is not fixed.
        qint64 mirror_starts_at;  // the first mirror's Range start (-1: from byte 0, no Range)
        QString logged;           // the move, after "Download from <main> "
        std::pair<QString, QString> error;  // empty: the download completes
    };
    const qint64 half = archive.size() / 2;
    const auto ranges = [](const SeenRequest& r, const QByteArray& a) { return serve_ranges(r, a, "\"v1\""); };
    const auto stalls_at_half = [half](const SeenRequest& r, const QByteArray& a) {
        Reply reply = serve_ranges(r, a, "\"v1\"");
        reply.stall_at = half;
        return reply;
    };
    const std::vector<Case> cases = {
        {"main stalls at half: the mirror sends the rest", stalls_at_half, ranges, -2,
         "stalled for 2 s; switching to mirror ", {}},
        {"main cut at half, mirror under another ETag: the whole archive again",
         [half](const SeenRequest& r, const QByteArray& a) {
             // The mirror is offered the kept bytes under the ETag "v1" but serves "m1", so
             // serve_ranges answers 200 with everything. One request to the mirror is therefore
             // enough.
             Reply reply = serve_ranges(r, a, "\"v1\"");
             reply.cut_at = half;
             return reply;
         },
         [](const SeenRequest& r, const QByteArray& a) { return serve_ranges(r, a, "\"m1\""); }, -2,
         "failed (", {}},
        {"main answers 503", [](const SeenRequest&, const QByteArray&) { return Reply::json(503, "{}"); }, ranges, -1,
         "failed (HTTP 503 Service Unavailable); switching to mirror ", {}},
        {"the mirror serves another archive", [](const SeenRequest&, const QByteArray&) { return Reply::json(404, "{}"); },
         [](const SeenRequest&, const QByteArray& a) {
             // One bit differs and the size is the same, so nothing but the checksum can refuse
             // this body.
             QByteArray other = a;
             other[10] = static_cast<char>(other[10] ^ 1);
             return Reply::ok(other);
         },
         -1, "failed (HTTP 404 Not Found); switching to mirror ",
         {"Checksum Error", "File verification failed."}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(game).removeRecursively();
        QDir().mkpath(game);
        // Own paths for each case let the request counts below start at 0. The index is raised
        // only in the next line, so both names carry the same number: /main-0.zip goes with
        // /mirror-0.zip.
        const QString main = QString("/main-%1.zip").arg(index);
        const QString mirror = QString("/mirror-%1.zip").arg(index++);
        url = server.url(main);
        mirrors = QStringList{server.url(mirror)};
        server.route(main, [this, &c](const SeenRequest& r) { return c.main(r, archive); });
        server.route(mirror, [this, &c](const SeenRequest& r) { return c.mirror(r, archive); });

        const auto errors = run();
        // The log collects over all cases; the main URL, different in each, picks out this case's
        // line.
        const QStringList moves = log.messages_starting_with("WARNING: Download from " + url + " ");
        ASSERT_EQ(moves.size(), 1) << log.text().toStdString();
        EXPECT_TRUE(moves[0].contains(" " + c.logged)) << moves[0].toStdString();
        EXPECT_TRUE(moves[0].endsWith("; switching to mirror " + mirrors[0])) << moves[0].toStdString();
        ASSERT_EQ(server.request_count(main), 1);
        ASSERT_EQ(server.request_count(mirror), 1);
        const qint64 start = range_start(server.requests(mirror)[0]);
        if (c.mirror_starts_at == -2) {
            EXPECT_GT(start, 0);  // the kept bytes were offered
        } else {
            EXPECT_EQ(start, c.mirror_starts_at);
        }
        if (c.error.first.isEmpty()) {
            // The message is built only when the check fails, and then errors holds at least one
            // entry, so errors[0] is valid.
            EXPECT_TRUE(errors.empty()) << errors[0].second.toStdString();
            EXPECT_EQ(read_all(target), archive);
            EXPECT_TRUE(nothing_kept());
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0], c.error);
        }
    }
}

TEST_F(ResumeTest, WhenEveryURLFailsTheLastFailureIsReported)
{
    server.route("/update.zip", Reply::json(503, "{}"));
    server.route("/mirror-a.zip", [this](const SeenRequest& r) {
        Reply reply = serve_ranges(r, archive, "\"v1\"");
        // Cut at 1048576 of 3145728 bytes, so this mirror has delivered data before it fails. The
        // 404 of the mirror after it is still the failure reported.
        reply.cut_at = archive.size() / 3;
        return reply;
    });
    server.route("/mirror-b.zip", Reply::json(404, "{}"));
    // A plain http mirror without a checksum is never asked; the others are, in order.
    mirrors = QStringList{"http://127.0.0.1:1/plain.zip", server.url("/mirror-a.zip"), server.url("/mirror-b.zip")};
    const auto errors = run_expecting(std::nullopt, archive.size());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::make_pair(QString("Download Error"), QString("HTTP 404 Not Found")));
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(server.request_count("/update.zip"), 1);
    EXPECT_EQ(server.request_count("/mirror-a.zip"), 1);
    EXPECT_EQ(server.request_count("/mirror-b.zip"), 1);
    EXPECT_TRUE(log.text().contains("Skipping mirror: Refusing to download the update over unencrypted http"));
    EXPECT_TRUE(log.text().contains("Download from " + url + " failed (HTTP 503 Service Unavailable); switching to mirror "
                                    + mirrors[1]));
    EXPECT_TRUE(log.text().contains("Download from " + mirrors[1] + " failed ("));
}

// However many mirrors a release lists, a download tries eight after its main URL, says once how
// many it left out, and tells the window of each move by the mirror's host.
TEST_F(ResumeTest, AtMostEightMirrorsAreTried)
{
    server.route("/update.zip", Reply::json(503, "{}"));
    for (int i = 0; i < 100; ++i)
        mirrors << server.url(QString("/mirror-%1.zip?token=secret").arg(i));  // unrouted: 404
    const auto errors = run();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::make_pair(QString("Download Error"), QString("HTTP 404 Not Found")));
    int asked = 0;
    // Requests are counted by path, without the query that the mirror URLs carry. Mirror 7 having
    // been asked shows that the eight were the first ones, 0 to 7.
    for (int i = 0; i < 100; ++i)
        asked += server.request_count(QString("/mirror-%1.zip").arg(i));
    EXPECT_EQ(asked, 8);
    EXPECT_EQ(server.request_count("/mirror-7.zip"), 1);
    EXPECT_EQ(log.messages_starting_with("WARNING: The release lists 100 mirrors; the download tries the first 8 and "
                                         "leaves out 92").size(), 1);
    QStringList expected;
    // Position 1 is the main URL, which is no move. One main URL and eight mirrors make 9, so the
    // moves run from "2 of 9" to "9 of 9", with the host alone and nothing of the path or query.
    for (int position = 2; position <= 9; ++position)
        expected << QString("%1 of 9: 127.0.0.1").arg(position);
    EXPECT_EQ(mirror_moves, expected);
}

TEST(DiskSpaceMessage, SizesReadAsPeopleReadThem)
{
    // Multiplying before dividing keeps the fraction in whole numbers: gib * 34 / 10 is
    // 3650722201, shown as 3.4 GB. The units step by 1024, so 1536 bytes read as 1.5 KB, and sizes
    // below 1024 are given as plain bytes.
    const qint64 gib = qint64(1) << 30;
    EXPECT_EQ(not_enough_space_message(gib * 34 / 10, gib * 12 / 10, "D:\\"),
              "Not enough disk space: 3.4 GB needed, 1.2 GB free on D:\\");
    EXPECT_EQ(readable_size(512), "512 bytes");
    EXPECT_EQ(readable_size(1536), "1.5 KB");
    EXPECT_EQ(readable_size(qint64(64) << 20), "64.0 MB");
}

}  // namespace
