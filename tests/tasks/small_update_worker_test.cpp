// The small update task against real nginx (ranges served natively, and refused under "no-ranges/")
// and against the fault server (a connection cut midway): only changed members are fetched, each
// checked before it replaces a file; verification repairs; hostile indexes write nothing.
#include "core/digest.h"
#include "install/file_record.h"
#include "install/install_check.h"
#include "install/preload_staging.h"
#include "platform/safe_files.h"
#include "release/update_index.h"
#include "tasks/small_update_worker.h"

#include "support/https_server.h"
#include "support/index_builder.h"
#include "support/log_capture.h"
#include "support/nginx_server.h"
#include "support/task_recorder.h"
#include "support/test_env.h"
#include "support/test_os.h"
#include "support/zip_builder.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace {

using zip_fixture::Member;
using zip_fixture::Method;

// 0100755 is a regular file with rwxr-xr-x. install() takes a non-zero mode as the sign to set the
// owner's execute bit.
Member executable(const QString& name, const QByteArray& data)
{
    Member member = zip_fixture::file(name, data);
    member.unix_mode = 0100755;
    return member;
}

// Changed members lie apart (unchanged packs between them), so the update takes three ranges:
// run.sh; b.txt; readme.txt with new.txt, which follows it.
const std::vector<Member> kRelease1 = {
    executable("bin/run.sh", "#!/bin/sh\necho one\n"),
    zip_fixture::file("data/pack1.pak", zip_fixture::noise(200000, 1), Method::Stored),
    zip_fixture::file("data/b.txt", "bravo one\n"),
    zip_fixture::folder("data/more/"),
    zip_fixture::file("data/pack2.pak", zip_fixture::noise(200000, 2), Method::Stored),
    zip_fixture::file("docs/readme.txt", QByteArray(5000, 'r')),
};
// The packs use the same seeds as in release 1, so their bytes are identical. Of the rest, three
// members differ and new.txt is added, which gives the counts of 3 damaged and 1 missing. The
// script keeps its length, so its size tells nothing. Tests address members by position, such as
// [2] for b.txt and [1] and [4] for the packs, so the order must stay.
const std::vector<Member> kRelease2 = {
    executable("bin/run.sh", "#!/bin/sh\necho two\n"),
    zip_fixture::file("data/pack1.pak", zip_fixture::noise(200000, 1), Method::Stored),
    zip_fixture::file("data/b.txt", "bravo two, longer\n", Method::Bzip2),
    zip_fixture::folder("data/more/"),
    zip_fixture::file("data/pack2.pak", zip_fixture::noise(200000, 2), Method::Stored),
    zip_fixture::file("docs/readme.txt", QByteArray(6000, 's'), Method::Lzma),
    zip_fixture::file("data/more/new.txt", "new in two\n"),
};

struct Published {
    QString archive_url;
    QString index_url;
    QByteArray archive;
    QByteArray index_body;
    release::UpdateIndex index;

    // The checksums are taken from the bytes held at the moment of the call. A test that edits
    // index_body has to do so before it calls source(), or the two will not agree.
    SmallUpdateSource source() const
    {
        SmallUpdateSource s;
        s.archive_url = archive_url;
        s.archive_checksum = zip_fixture::sha256_hex(archive);
        s.archive_size = archive.size();
        s.index_url = index_url;
        s.index_checksum = zip_fixture::sha256_hex(index_body);
        return s;
    }
};

class SmallUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This stands in SetUp because a skip returns from the function and has to take effect
        // before the test body. The server is held by pointer for the same reason: it is built
        // only after the check.
        if (!NginxServer::available())
            GTEST_SKIP() << "nginx is not installed";
        nginx_ = std::make_unique<NginxServer>();
        env_.unset_proxies();
        game_ = QDir(root_.path()).filePath("game");
        install(kRelease1);
        // A file that no release names. expect_release2_installed() asks for it unchanged, so an
        // update that disturbed the player's own files would be noticed.
        ASSERT_TRUE(zip_fixture::write_bytes(QDir(game_).filePath("saves/slot1.sav"), "progress"));
    }

    // Writes `members` into the game folder as an extraction would have left them.
    void install(const std::vector<Member>& members)
    {
        // Files that are not among the members stay where they are. Going back from release 2 to
        // release 1 thus leaves new.txt in place, and tests that need it missing remove it
        // themselves.
        for (const Member& member : members) {
            if (member.name.endsWith('/'))
                continue;
            const QString path = QDir(game_).filePath(QString::fromUtf8(member.name));
            ASSERT_TRUE(zip_fixture::write_bytes(path, member.data));
            // Adds the execute bit to the permissions the file already has, so its read and write
            // bits are left as they are.
            if (member.unix_mode)
                QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        }
    }

    // Publishing again into the same folder overwrites the archive and the index there. The file
    // names are the same whichever release is passed, so two releases can stand side by side only
    // in different folders.
    Published publish(const std::vector<Member>& members, const QString& folder = "release")
    {
        Published p;
        p.archive = zip_fixture::build_zip(members);
        p.index = zip_fixture::index_of(p.archive, members);
        // The same bytes go to the server and into the result, so the checksum that source()
        // computes fits what is served.
        p.index_body = release::serialize_update_index(p.index);
        const QDir root(nginx_->root_dir());
        zip_fixture::write_bytes(root.filePath(folder + "/vorlan-2.zip"), p.archive);
        zip_fixture::write_bytes(root.filePath(folder + "/vorlan-2.zip.index.json"), p.index_body);
        p.archive_url = nginx_->url("/" + folder + "/vorlan-2.zip");
        p.index_url = nginx_->url("/" + folder + "/vorlan-2.zip.index.json");
        return p;
    }

    TaskRecorder& run(SmallUpdateWorker::Mode mode, const SmallUpdateSource& source, const QString& ca_bundle = {},
                      int index_total_seconds = 60)
    {
        // The task stays in the fixture after the run so that tests can ask it for its counts and
        // the index body. The next run() replaces both task and recorder, which leaves references
        // from an earlier run() dangling.
        task_ = std::make_shared<SmallUpdateWorker>(mode, source, game_, 5, index_total_seconds);
        // The task is given one CA bundle for all its requests. A test that uses the fault server
        // has to pass that server's bundle and also take the index from it.
        task_->set_ca_bundle(ca_bundle.isEmpty() ? nginx_->ca_bundle_path() : ca_bundle);
        recorder_ = std::make_unique<TaskRecorder>(task_->signals);
        pool_.start(task_.get());
        EXPECT_TRUE(recorder_->wait_finished(60000));
        // The recorder may see the end before the pool thread has left the task; only after this
        // wait may a test read the task's counts.
        pool_.waitForDone();
        return *recorder_;
    }

    QStringList requests_for(const QString& path) const { return nginx_->requests_for(path); }

    QByteArray game_file(const QString& relative) const
    {
        QFile file(QDir(game_).filePath(relative));
        // The marker keeps a missing file apart from an empty one, so a failed comparison shows
        // which of the two it was.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    void expect_release2_installed() const
    {
        for (const Member& member : kRelease2) {
            if (!member.name.endsWith('/')) {
                EXPECT_EQ(game_file(QString::fromUtf8(member.name)), member.data) << member.name.toStdString();
            }
        }
        EXPECT_EQ(game_file("saves/slot1.sav"), "progress");
        if (execute_bits_supported()) {
            EXPECT_TRUE(QFileInfo(QDir(game_).filePath("bin/run.sh")).isExecutable());
        }
        const QRegularExpression temporary("\\.vorlan-[a-z0-9]{6}\\.part$");
        for (const auto& [name, content] : files_below(game_))
            EXPECT_FALSE(temporary.match(name).hasMatch()) << name.toStdString();
    }

    // Every file the record vouches for holds the recorded content: a stamp that still matches
    // never stands for other bytes.
    void expect_record_truthful() const
    {
        const FileStamps stamps = read_file_record(game_);
        for (auto it = stamps.constBegin(); it != stamps.constEnd(); ++it) {
            const QString path = installed_path(game_, it.key());
            const std::optional<FileStamp> now = stamp_file(path, it->sha256);
            // An entry whose stamp no longer fits the file vouches for nothing and is passed over,
            // and so is a file that cannot be stamped. Only where the stamp still fits is the
            // content hashed and held to the recorded digest.
            if (now && same_stamp(*now, *it)) {
                EXPECT_EQ(Digest::of(Digest::Algorithm::Sha256, game_file(it.key())), it->sha256)
                    << it.key().toStdString();
            }
        }
    }

    // The record names exactly the files of `members`, each as it stands now.
    void expect_record_of(const std::vector<Member>& members) const
    {
        QStringList expected;
        for (const Member& member : members) {
            if (!member.name.endsWith('/'))
                expected << QString::fromUtf8(member.name);
        }
        // Both lists are sorted because the members come in archive order. The names are compared
        // first, since the check of contents would pass on an empty record.
        QStringList recorded = read_file_record(game_).keys();
        recorded.sort();
        expected.sort();
        EXPECT_EQ(recorded, expected);
        expect_record_truthful();
    }

    std::unique_ptr<NginxServer> nginx_;
    ScopedEnv env_;
    LogCapture log_;
    QTemporaryDir root_;
    QString game_;
    QThreadPool pool_;
    std::shared_ptr<SmallUpdateWorker> task_;
    std::unique_ptr<TaskRecorder> recorder_;
};

TEST_F(SmallUpdateTest, FetchesOnlyChangedMembersByRange)
{
    const Published p = publish(kRelease2);
    // A rewrite that puts a new file in place of the old one changes the file's identity even if
    // the bytes are equal, so comparing the id finds more than comparing the content.
    const auto pack_before = platform::file_id(QDir(game_).filePath("data/pack1.pak"));
    TaskRecorder& r = run(SmallUpdateWorker::Mode::Update, p.source());

    EXPECT_EQ(r.steps(), QStringList({"started", "check_started", "installed"}));
    EXPECT_TRUE(r.errors().empty());
    expect_release2_installed();
    // The missing one is new.txt; the damaged three are run.sh, b.txt and readme.txt, which here
    // simply means that they differ from release 2.
    EXPECT_EQ(task_->missing_count(), 1);
    EXPECT_EQ(task_->damaged_count(), 3);
    EXPECT_EQ(task_->index_body(), p.index_body);
    // The unchanged packs were neither fetched nor rewritten.
    EXPECT_EQ(platform::file_id(QDir(game_).filePath("data/pack1.pak")), pack_before);
    const QStringList archive_requests = requests_for("/release/vorlan-2.zip");
    // Four members come in three requests because readme.txt and new.txt lie next to each other in
    // the archive and share a range.
    ASSERT_EQ(archive_requests.size(), 3) << archive_requests.join('\n').toStdString();
    qint64 fetched = 0;
    for (const QString& line : archive_requests) {
        EXPECT_TRUE(line.contains("\" 206 ")) << line.toStdString();
        // Takes the number after the status: from a line with '" 206 1234 "' the first section
        // leaves '1234 "...' and the second "1234". Text that is no number counts as 0, which is
        // why the sum is also checked to be above 0.
        fetched += line.section("\" 206 ", 1).section(' ', 0, 0).toLongLong();
    }
    EXPECT_GT(fetched, 0);
    // The two stored packs alone make up 400000 bytes of the archive, so fetching even one of them
    // would go far past a tenth.
    EXPECT_LT(fetched, p.archive.size() / 10);
}

TEST_F(SmallUpdateTest, ARangeTooLargeToHoldInMemoryGoesThroughAFileThatIsRemoved)
{
    // A 9 MiB member changed beside a larger unchanged one, so ranges still beat the whole archive.
    const Member unchanged = zip_fixture::file("data/large.pak", zip_fixture::noise(12 << 20, 4), Method::Stored);
    // Both lists end with big.pak, which is why release2.back() below is the changed member. The
    // range for it takes about 9 of the archive's 21 MiB.
    std::vector<Member> release1 = kRelease1;
    release1.push_back(unchanged);
    release1.push_back(zip_fixture::file("data/big.pak", zip_fixture::noise(9 << 20, 5), Method::Stored));
    install(release1);
    std::vector<Member> release2 = kRelease2;
    release2.push_back(unchanged);
    release2.push_back(zip_fixture::file("data/big.pak", zip_fixture::noise(9 << 20, 6), Method::Stored));
    const Published p = publish(release2);

    TaskRecorder& r = run(SmallUpdateWorker::Mode::Update, p.source());
    EXPECT_TRUE(r.errors().empty());
    EXPECT_EQ(r.steps().last(), "installed");
    EXPECT_EQ(game_file("data/big.pak"), release2.back().data);
    expect_release2_installed();  // no temporary file stays behind either
    expect_record_of(release2);
}

TEST_F(SmallUpdateTest, ServerIgnoringRangesHandsOverToTheFullArchiveWithNothingWritten)
{
    const Published p = publish(kRelease2, "no-ranges");
    const auto before = files_below(game_);
    TaskRecorder& r = run(SmallUpdateWorker::Mode::Update, p.source());

    EXPECT_EQ(r.steps(), QStringList({"started", "check_started", "full_update_needed"}));
    EXPECT_TRUE(r.errors().empty());
    EXPECT_EQ(files_below(game_), before);
    EXPECT_EQ(task_->index_body(), p.index_body);
    EXPECT_TRUE(log_.text().contains("Small update not possible"));
}

TEST_F(SmallUpdateTest, MostOfTheArchiveChangedTakesTheWholeArchive)
{
    const Published p = publish(kRelease2);
    // With both packs gone, nearly the whole archive would have to come by ranges. That can be
    // worked out from the index and the installed files, so not one request for the archive is
    // made.
    QFile::remove(QDir(game_).filePath("data/pack1.pak"));
    QFile::remove(QDir(game_).filePath("data/pack2.pak"));
    TaskRecorder& r = run(SmallUpdateWorker::Mode::Update, p.source());
    EXPECT_EQ(r.steps().last(), "full_update_needed");
    EXPECT_TRUE(r.errors().empty());
    EXPECT_TRUE(requests_for("/release/vorlan-2.zip").isEmpty());
}

// A range request that fails on one URL is made again on the next; the rest of the ranges follow it.
TEST_F(SmallUpdateTest, AFailingRangeRequestRetriesOnTheNextMirror)
{
    struct Case {
        const char* label;
        QString main_path;  // where the main URL points
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"main URL answers 404", "/gone/vorlan-2.zip", "failed (HTTP 404 Not Found); switching to mirror "},
        {"main URL ignores ranges", "/no-ranges/vorlan-2.zip", "failed (The server did not send the byte range asked for"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The case before left release 2 installed and recorded. Putting the old files back and
        // dropping the record makes the differences appear again.
        install(kRelease1);
        forget_file_record(game_);
        const Published p = publish(kRelease2);
        publish(kRelease2, "no-ranges");
        SmallUpdateSource source = p.source();
        source.archive_url = nginx_->url(c.main_path);
        source.archive_mirrors = QStringList{p.archive_url};
        // Requests to the mirror's path add up over the cases, so only the growth since this point
        // belongs to the current one.
        const int mirror_requests = requests_for("/release/vorlan-2.zip").size();
        TaskRecorder& r = run(SmallUpdateWorker::Mode::Update, source);

        EXPECT_EQ(r.steps(), QStringList({"started", "check_started", "installed"}));
        EXPECT_TRUE(r.errors().empty()) << r.errors()[0].second.toStdString();
        expect_release2_installed();
        // One request failed on the main URL; every range then came from the mirror.
        EXPECT_EQ(requests_for(c.main_path).size(), 1);
        // The number is 3 in both cases for different reasons: first readme.txt and new.txt share
        // the third range; in the second case new.txt is still there from before and readme.txt is
        // fetched alone.
        EXPECT_EQ(requests_for("/release/vorlan-2.zip").size() - mirror_requests, 3);
        EXPECT_TRUE(log_.text().contains("Download from " + source.archive_url + " " + c.logged)) << log_.text().toStdString();
    }
}

// The full download's bound on mirrors holds for ranges too: eight after the main URL, each move
// told to the window by the mirror's host.
TEST_F(SmallUpdateTest, AtMostEightMirrorsAreTriedForARange)
{
    const Published p = publish(kRelease2);
    SmallUpdateSource source = p.source();
    source.archive_url = nginx_->url("/gone/vorlan-2.zip");
    for (int i = 0; i < 100; ++i)
        source.archive_mirrors << nginx_->url(QString("/gone/mirror-%1.zip").arg(i));
    const auto before = files_below(game_);
    TaskRecorder& r = run(SmallUpdateWorker::Mode::Update, source);

    EXPECT_EQ(r.steps().last(), "full_update_needed");
    EXPECT_EQ(files_below(game_), before);
    int asked = 0;
    for (int i = 0; i < 100; ++i)
        asked += requests_for(QString("/gone/mirror-%1.zip").arg(i)).size();
    EXPECT_EQ(asked, 8);
    EXPECT_EQ(log_.messages_starting_with("WARNING: The release lists 100 mirrors; the download tries the first 8 and "
                                          "leaves out 92").size(), 1);
    ASSERT_EQ(r.mirror_moves().size(), 8);
    EXPECT_EQ(r.mirror_moves().first(), "2 of 9: 127.0.0.1");
    EXPECT_EQ(r.mirror_moves().last(), "9 of 9: 127.0.0.1");
}

// ---- Pre-loading: the next release staged beside the installed one, then switched over ----

// The game folder's files outside the pre-load's staging.
std::map<QString, QByteArray> outside_staging(const QString& game)
{
    std::map<QString, QByteArray> files = files_below(game);
    for (auto it = files.begin(); it != files.end();) {
        if (it->first.startsWith(PreloadStaging::folder_name() + "/"))
            it = files.erase(it);
        else
            ++it;
    }
    return files;
}

SmallUpdateSource preload_source(const Published& p)
{
    SmallUpdateSource source = p.source();
    source.preload_version = "2";
    return source;
}

// The files that release 2 changes, each with its new content.
const std::map<QString, QByteArray> kStagedRelease2 = {
    {"bin/run.sh", kRelease2[0].data},
    {"data/b.txt", kRelease2[2].data},
    {"docs/readme.txt", kRelease2[5].data},
    {"data/more/new.txt", kRelease2[6].data},
};

TEST_F(SmallUpdateTest, PreloadStagesWhatTheNextReleaseChangesAndLeavesTheInstallationAsItIs)
{
    const Published p = publish(kRelease2);
    write_file_record(game_, stamp_members(game_, zip_fixture::index_of(zip_fixture::build_zip(kRelease1), kRelease1)));
    const auto before = files_below(game_);
    TaskRecorder& r = run(SmallUpdateWorker::Mode::Preload, preload_source(p));

    EXPECT_EQ(r.steps(), QStringList({"started", "check_started", "installed"}));
    EXPECT_TRUE(r.errors().empty()) << r.errors()[0].second.toStdString();
    // Installed files and the game folder's records untouched; only the staging is new.
    EXPECT_EQ(outside_staging(game_), before);
    EXPECT_EQ(files_below(PreloadStaging(game_).files_dir()), kStagedRelease2);
    const std::optional<StagedRelease> staged = PreloadStaging(game_).staged();
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->version, "2");
    EXPECT_TRUE(staged->ready);
    EXPECT_EQ(PreloadStaging(game_).index(zip_fixture::sha256_hex(p.index_body)), p.index_body);
    if (execute_bits_supported()) {
        EXPECT_TRUE(QFileInfo(QDir(PreloadStaging(game_).files_dir()).filePath("bin/run.sh")).isExecutable());
    }
}

TEST_F(SmallUpdateTest, TheUpdateToAPreloadedReleaseFetchesNoArchiveByte)
{
    const Published p = publish(kRelease2);
    run(SmallUpdateWorker::Mode::Preload, preload_source(p));
    const int archive_requests = requests_for("/release/vorlan-2.zip").size();
    const int index_requests = requests_for("/release/vorlan-2.zip.index.json").size();

    TaskRecorder& r = run(SmallUpdateWorker::Mode::Update, p.source());
    EXPECT_EQ(r.steps(), QStringList({"started", "check_started", "installed"}));
    EXPECT_TRUE(r.errors().empty()) << r.errors()[0].second.toStdString();
    expect_release2_installed();
    expect_record_of(kRelease2);
    EXPECT_EQ(requests_for("/release/vorlan-2.zip").size(), archive_requests);
    EXPECT_EQ(requests_for("/release/vorlan-2.zip.index.json").size(), index_requests);
    EXPECT_TRUE(files_below(PreloadStaging(game_).files_dir()).empty());
    EXPECT_TRUE(log_.text().contains("Installed from the pre-load: 4 of 4 changed files")) << log_.text().toStdString();
}

// A staged file is only ever taken after its check: damage on disk costs its bytes again, never the game.
TEST_F(SmallUpdateTest, AStagedFileDamagedOrMissingIsFetchedAgain)
{
    struct Case {
        const char* label;
        SmallUpdateWorker::Mode then;  // the run after the damage
    };
    const std::vector<Case> cases = {
        {"the pre-load goes on after a restart", SmallUpdateWorker::Mode::Preload},
        {"the update switches over", SmallUpdateWorker::Mode::Update},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        install(kRelease1);
        QFile::remove(QDir(game_).filePath("data/more/new.txt"));
        PreloadStaging(game_).remove();
        const Published p = publish(kRelease2);
        run(SmallUpdateWorker::Mode::Preload, preload_source(p));
        const QDir staged(PreloadStaging(game_).files_dir());
        // Same size, other bytes: only the hash tells.
        QByteArray damaged = kRelease2[2].data;
        damaged[0] = 'X';
        ASSERT_TRUE(zip_fixture::write_bytes(staged.filePath("data/b.txt"), damaged));
        ASSERT_TRUE(QFile::remove(staged.filePath("docs/readme.txt")));
        const int archive_requests = requests_for("/release/vorlan-2.zip").size();

        TaskRecorder& r = run(c.then, c.then == SmallUpdateWorker::Mode::Preload ? preload_source(p) : p.source());
        EXPECT_EQ(r.steps().last(), "installed");
        EXPECT_TRUE(r.errors().empty()) << r.errors()[0].second.toStdString();
        // The two files again, each in a range of its own; the others stayed staged.
        EXPECT_EQ(requests_for("/release/vorlan-2.zip").size() - archive_requests, 2);
        EXPECT_TRUE(log_.text().contains("The pre-loaded data/b.txt does not match the update index; fetching it again"));
        if (c.then == SmallUpdateWorker::Mode::Preload) {
            EXPECT_EQ(files_below(staged.path()), kStagedRelease2);
            EXPECT_TRUE(log_.text().contains("Pre-loaded earlier and intact: 2 files"));
        } else {
            expect_release2_installed();
            expect_record_of(kRelease2);
        }
    }
}

TEST_F(SmallUpdateTest, APreloadOfAnotherReleaseReplacesTheStaging)
{
    const Published p = publish(kRelease2);
    run(SmallUpdateWorker::Mode::Preload, preload_source(p));
    std::vector<Member> release3 = kRelease1;
    release3[2] = zip_fixture::file("data/b.txt", "bravo three\n");
    const Published p3 = publish(release3, "three");
    SmallUpdateSource source = p3.source();
    source.preload_version = "3";

    TaskRecorder& r = run(SmallUpdateWorker::Mode::Preload, source);
    EXPECT_EQ(r.steps().last(), "installed");
    EXPECT_EQ(files_below(PreloadStaging(game_).files_dir()),
              (std::map<QString, QByteArray>{{"data/b.txt", "bravo three\n"}}));
    EXPECT_EQ(PreloadStaging(game_).staged()->version, "3");
}

// Starting the game cuts a pre-load off: neighbouring changes come in short ranges, so a cut costs
// at most one of them.
TEST_F(SmallUpdateTest, APreloadFetchesNeighbouringChangesInShortRanges)
{
    std::vector<Member> release1 = kRelease1;
    release1.push_back(zip_fixture::file("data/pack3.pak", zip_fixture::noise(5 << 20, 31), Method::Stored));
    release1.push_back(zip_fixture::file("data/pack4.pak", zip_fixture::noise(5 << 20, 32), Method::Stored));
    install(release1);
    std::vector<Member> release2 = release1;
    release2[6].data = zip_fixture::noise(5 << 20, 33);
    release2[7].data = zip_fixture::noise(5 << 20, 34);
    const Published p = publish(release2);

    TaskRecorder& r = run(SmallUpdateWorker::Mode::Preload, preload_source(p));
    EXPECT_EQ(r.steps().last(), "installed");
    EXPECT_EQ(requests_for("/release/vorlan-2.zip").size(), 2);
    EXPECT_TRUE(files_below(PreloadStaging(game_).files_dir())
                == (std::map<QString, QByteArray>{{"data/pack3.pak", release2[6].data}, {"data/pack4.pak", release2[7].data}}));
}

TEST_F(SmallUpdateTest, APreloadRefusesAMemberInsideItsOwnStaging)
{
    std::vector<Member> hostile = kRelease2;
    hostile.push_back(zip_fixture::file(".vorlan-preload/files/bin/run.sh", "#!/bin/sh\necho owned\n"));
    const Published p = publish(hostile);
    const auto before = files_below(game_);
    TaskRecorder& r = run(SmallUpdateWorker::Mode::Preload, preload_source(p));

    ASSERT_EQ(r.error_kinds(), std::vector<FailureKind>{FailureKind::Index});
    EXPECT_EQ(outside_staging(game_), before);
    EXPECT_TRUE(files_below(PreloadStaging(game_).files_dir()).empty());
    EXPECT_TRUE(requests_for("/release/vorlan-2.zip").isEmpty());
}

// Room for the ranges and the unpacked members is judged before the first range is fetched.
TEST_F(SmallUpdateTest, TooLittleRoomIsReportedBeforeAnyRangeIsFetched)
{
    Published p = publish(kRelease2);
    // The changed text unpacks, by its index entry, to more than any test machine's disk holds.
    for (release::IndexMember& member : p.index.members) {
        if (member.path == "data/b.txt")
            member.size = qint64(1) << 50;
    }
    p.index_body = release::serialize_update_index(p.index);
    zip_fixture::write_bytes(QDir(nginx_->root_dir()).filePath("release/vorlan-2.zip.index.json"), p.index_body);
    const auto before = files_below(game_);
    TaskRecorder& r = run(SmallUpdateWorker::Mode::Update, p.source());

    const auto errors = r.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, "Disk Space Error");
    EXPECT_TRUE(errors[0].second.startsWith("Not enough disk space: 1024.0 TB needed, ")) << errors[0].second.toStdString();
    EXPECT_TRUE(requests_for("/release/vorlan-2.zip").isEmpty());
    EXPECT_EQ(files_below(game_), before);
}

TEST_F(SmallUpdateTest, FreshInstallOnlyFetchesTheIndex)
{
    const Published p = publish(kRelease2);
    TaskRecorder& r = run(SmallUpdateWorker::Mode::FreshInstall, p.source());
    // There is no "check_started": the installed files are not compared at all, even though
    // release 1 stands in the folder.
    EXPECT_EQ(r.steps(), QStringList({"started", "full_update_needed"}));
    EXPECT_EQ(task_->index_body(), p.index_body);
    EXPECT_TRUE(requests_for("/release/vorlan-2.zip").isEmpty());
}

TEST_F(SmallUpdateTest, VerifyRepairsDeletedAndDamagedFilesAndReportsIntact)
{
    const Published p = publish(kRelease2);
    install(kRelease2);
    SmallUpdateSource source = p.source();
    // Without a URL the index comes from the body given here, as for an installation whose index
    // is already at hand; its checksum still comes from source().
    source.index_url.clear();
    source.index_body = p.index_body;

    TaskRecorder& intact = run(SmallUpdateWorker::Mode::Verify, source);
    EXPECT_EQ(intact.steps(), QStringList({"started", "check_started", "verified"}));
    EXPECT_EQ(task_->missing_count() + task_->damaged_count(), 0);
    EXPECT_TRUE(requests_for("/release/vorlan-2.zip").isEmpty());

    QFile::remove(QDir(game_).filePath("data/b.txt"));
    // The same seed gives pack2's exact content, of which one bit is then flipped. The size stays
    // at 200000, so the size alone cannot reveal the damage.
    QByteArray damaged = zip_fixture::noise(200000, 2);
    damaged[1000] = static_cast<char>(damaged[1000] ^ 1);  // same size, other content
    zip_fixture::write_bytes(QDir(game_).filePath("data/pack2.pak"), damaged);
    // From here on the earlier reference, intact, is no longer valid, because run() has replaced
    // its recorder.
    TaskRecorder& repaired = run(SmallUpdateWorker::Mode::Verify, source);
    // The steps are the same as for the intact installation; only the counts tell that something
    // was repaired.
    EXPECT_EQ(repaired.steps(), QStringList({"started", "check_started", "verified"}));
    EXPECT_TRUE(repaired.errors().empty());
    EXPECT_EQ(task_->missing_count(), 1);
    EXPECT_EQ(task_->damaged_count(), 1);
    expect_release2_installed();
}

TEST_F(SmallUpdateTest, FilesTheRecordVouchesForAreSkippedUntilVerifyFilesReadsThem)
{
    const Published p = publish(kRelease2);
    ASSERT_EQ(run(SmallUpdateWorker::Mode::Update, p.source()).steps().last(), "installed");
    expect_record_of(kRelease2);
    // The first update already made requests for the archive. The number is noted so that the
    // second can be shown to add none.
    const int archive_requests = requests_for("/release/vorlan-2.zip").size();

    // Damage that kept the file's size and time: only reading the file can find it.
    const QString pack = QDir(game_).filePath("data/pack2.pak");
    // Has to be read before the write below, which sets a new time.
    const QDateTime kept_time = QFileInfo(pack).lastModified();
    QByteArray damaged = zip_fixture::noise(200000, 2);
    damaged[1000] = static_cast<char>(damaged[1000] ^ 1);
    zip_fixture::write_bytes(pack, damaged);
    {
        // setFileTime works only on an open file, and the braces close it before the update looks
        // at the stamp.
        QFile file(pack);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(kept_time, QFileDevice::FileModificationTime));
    }

    // An update takes every file as recorded: nothing read, nothing fetched, the damage stays.
    TaskRecorder& update = run(SmallUpdateWorker::Mode::Update, p.source());
    EXPECT_EQ(update.steps(), QStringList({"started", "check_started", "installed"}));
    // Six is the number of files in release 2; the folder entry is not counted. All six being
    // known from the record explains why the damage goes unseen.
    EXPECT_TRUE(log_.text().contains("0 missing, 0 differing, of 6 members (6 known from the record, unread)"))
        << log_.text().toStdString();
    EXPECT_EQ(requests_for("/release/vorlan-2.zip").size(), archive_requests);
    EXPECT_EQ(game_file("data/pack2.pak"), damaged);

    // Verify Files reads every file, repairs the damaged one and records it anew.
    SmallUpdateSource source = p.source();
    source.index_url.clear();
    source.index_body = p.index_body;
    TaskRecorder& verify = run(SmallUpdateWorker::Mode::Verify, source);
    EXPECT_EQ(verify.steps().last(), "verified");
    EXPECT_EQ(task_->damaged_count(), 1);
    expect_release2_installed();
    // The repaired pack has a new time, so its old entry would no longer fit; the record has to be
    // written again for the next update to skip the file.
    expect_record_of(kRelease2);
}

TEST_F(SmallUpdateTest, AStaleOrGarbledRecordOnlyMeansHashing)
{
    const Published p = publish(kRelease2);
    const QString record = file_record_path(game_);
    // Stamps that no longer match (times moved on), then a damaged record.
    FileStamps stale;
    // Both entries have the right size but a time that no longer fits, and each would mislead if
    // believed. The pack would count as differing and be fetched without need.
    stale.insert("data/pack1.pak", {200000, 1000, zip_fixture::sha256_hex("other")});
    // "bravo one\n" has 10 bytes, so the size fits release 1's file while the digest is that of
    // release 2. If believed, the old text would stay and the count below would be 3 instead of 4.
    stale.insert("data/b.txt", {10, 1000, zip_fixture::sha256_hex(kRelease2[2].data)});
    for (const QByteArray& body : {serialize_file_record(stale), QByteArray("{\"file_record_version\": 1, \"fil")}) {
        SCOPED_TRACE(body.toStdString());
        // Sets up the same start for each body: release 1 without new.txt, so that one file is
        // missing and three differ each time.
        install(kRelease1);
        QFile::remove(QDir(game_).filePath("data/more/new.txt"));
        ASSERT_TRUE(zip_fixture::write_bytes(record, body));
        TaskRecorder& r = run(SmallUpdateWorker::Mode::Update, p.source());
        EXPECT_TRUE(r.errors().empty());
        EXPECT_EQ(r.steps().last(), "installed");
        EXPECT_EQ(task_->missing_count() + task_->damaged_count(), 4);
        expect_release2_installed();
        expect_record_of(kRelease2);
    }
}

TEST_F(SmallUpdateTest, HostileIndexIsRefusedWithNothingWritten)
{
    const Published good = publish(kRelease2);
    struct Case {
        const char* name;
        std::function<void(release::UpdateIndex&)> spoil;
        bool wrong_checksum = false;
    };
    const std::vector<Case> cases = {
        {"checksum differs", [](release::UpdateIndex&) {}, true},
        {"name with no place in the game folder", [](release::UpdateIndex& i) { i.members[1].path = "../"; }},
        {"range beyond the archive", [](release::UpdateIndex& i) { i.members.back().length = i.archive_size; }},
        {"overlapping ranges", [](release::UpdateIndex& i) { i.members[2].offset -= 10; }},
        {"another archive", [](release::UpdateIndex& i) { i.archive_sha256 = QString(64, 'a'); }},
    };
    const auto before = files_below(game_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        release::UpdateIndex index = good.index;
        c.spoil(index);
        const QByteArray body = release::serialize_update_index(index);
        zip_fixture::write_bytes(QDir(nginx_->root_dir()).filePath("release/vorlan-2.zip.index.json"), body);
        SmallUpdateSource source = good.source();
        source.index_checksum = c.wrong_checksum ? zip_fixture::sha256_hex("other") : zip_fixture::sha256_hex(body);

        TaskRecorder& r = run(SmallUpdateWorker::Mode::Update, source);
        ASSERT_EQ(r.errors().size(), 1u);
        EXPECT_EQ(r.errors()[0].first, "Index Error");
        EXPECT_TRUE(r.errors()[0].second.startsWith("The update index was refused: ")) << r.errors()[0].second.toStdString();
        EXPECT_FALSE(r.steps().contains("full_update_needed"));
        EXPECT_EQ(files_below(game_), before);
        EXPECT_TRUE(requests_for("/release/vorlan-2.zip").isEmpty());
    }
}

// The fault server answers ranges from the archive and cuts the chosen request midway.
class CutConnectionTest : public SmallUpdateTest {
protected:
    void serve(const Published& p, int cut_request)
    {
        server_.route("/release/vorlan-2.zip", [this, archive = p.archive, cut_request](const SeenRequest& request) {
            // The count runs for the life of the fixture and is not reset between runs. With
            // cut_request at 2, the first run makes requests 1 and 2 and the retry starts at 3, so
            // nothing more is cut.
            const int number = ++served_;
            const QByteArray spec = request.headers.value("range").mid(6);  // "bytes=first-last"
            const qint64 first = spec.split('-').value(0).toLongLong();
            const qint64 last = spec.split('-').value(1).toLongLong();
            ranges_ << qMakePair(first, last);
            // Both ends of a range are inclusive, hence the + 1: "bytes=0-99" leaves "0-99" and
            // yields 100 bytes from offset 0.
            Reply reply = Reply::ok(archive.mid(static_cast<int>(first), static_cast<int>(last - first + 1)));
            reply.status = 206;
            reply.headers << qMakePair(QByteArray("Content-Range"),
                                       QByteArray("bytes ") + spec + "/" + QByteArray::number(archive.size()));
            // Ten bytes arrive and then the connection ends, while the headers still promise the
            // full range.
            if (number == cut_request)
                reply.cut_at = 10;
            return reply;
        });
        server_.route("/release/vorlan-2.zip.index.json", Reply::ok(p.index_body));
    }

    SmallUpdateSource source_for(const Published& p) const
    {
        // Only the URLs change. Checksums and size stay those of the published archive, whose
        // bytes serve() answers with.
        SmallUpdateSource s = p.source();
        s.archive_url = server_.url("/release/vorlan-2.zip");
        s.index_url = server_.url("/release/vorlan-2.zip.index.json");
        return s;
    }

    HttpsServer server_;
    int served_ = 0;
    QList<QPair<qint64, qint64>> ranges_;
};

TEST_F(CutConnectionTest, CutAfterAReplacementFailsThenTheRetryFetchesOnlyTheRest)
{
    // Release 1 as the launcher left it: every file in the record.
    write_file_record(game_, stamp_members(game_, publish(kRelease1, "one").index));
    // Confirms the starting point: five entries, each true of its file.
    expect_record_of(kRelease1);
    const Published p = publish(kRelease2);
    // The first range holds run.sh and the second b.txt. Cutting the second stops the run when one
    // file is already replaced, so it ends in an error instead of the handover.
    serve(p, 2);
    TaskRecorder& cut = run(SmallUpdateWorker::Mode::Update, source_for(p), server_.ca_bundle_path());
    ASSERT_EQ(cut.errors().size(), 1u);
    EXPECT_EQ(cut.errors()[0].first, "Download Error");
    EXPECT_EQ(game_file("bin/run.sh"), kRelease2[0].data);  // the first range was in place
    EXPECT_EQ(game_file("data/b.txt"), kRelease1[2].data);  // the cut one was not
    // The record kept release 1's entries: the replaced file no longer matches its own.
    EXPECT_EQ(read_file_record(game_).size(), 5);
    expect_record_truthful();
    // The third range was not asked for after the cut. The start of the first is copied because
    // the list is emptied before the retry.
    ASSERT_EQ(ranges_.size(), 2);
    const qint64 first_range_start = ranges_[0].first;

    ranges_.clear();
    TaskRecorder& retry = run(SmallUpdateWorker::Mode::Update, source_for(p), server_.ca_bundle_path());
    EXPECT_TRUE(retry.errors().empty());
    EXPECT_EQ(retry.steps().last(), "installed");
    // What is left is b.txt and the pair of readme.txt and new.txt, two ranges. Neither may start
    // where run.sh lies, since that file already has its new content.
    ASSERT_EQ(ranges_.size(), 2);
    for (const auto& range : ranges_)
        EXPECT_NE(range.first, first_range_start);
    expect_release2_installed();
    expect_record_of(kRelease2);
}

TEST_F(CutConnectionTest, ARecordVouchingForTheNewContentOfAChangedFileIsCutBeforeAnyReplacement)
{
    // b.txt was recorded with release 2's content, then changed: the run must not leave that entry
    // standing while it rewrites b.txt, or a rewrite cut off by a crash would count as done.
    FileStamps stamps = stamp_members(game_, publish(kRelease1, "one").index);
    // The entry claims release 2's digest for the 10 bytes of release 1, with a time that does not
    // fit, so b.txt still counts as differing and is due to be rewritten.
    stamps["data/b.txt"] = {10, 1000, zip_fixture::sha256_hex(kRelease2[2].data)};
    write_file_record(game_, stamps);
    const Published p = publish(kRelease2);
    serve(p, 2);
    TaskRecorder& cut = run(SmallUpdateWorker::Mode::Update, source_for(p), server_.ca_bundle_path());
    ASSERT_EQ(cut.errors().size(), 1u);
    // Only the two packs keep their entries, the files that release 2 leaves alone. In the test
    // before, all five stayed, because none of them claimed the new content of a file about to
    // change.
    expect_record_of({kRelease1[1], kRelease1[4]});
}

TEST_F(CutConnectionTest, CutBeforeAnyReplacementHandsOverToTheFullArchive)
{
    const Published p = publish(kRelease2);
    serve(p, 1);
    const auto before = files_below(game_);
    TaskRecorder& r = run(SmallUpdateWorker::Mode::Update, source_for(p), server_.ca_bundle_path());
    EXPECT_TRUE(r.errors().empty());
    EXPECT_EQ(r.steps().last(), "full_update_needed");
    EXPECT_EQ(files_below(game_), before);
}

// A server that answers as an attacker would: the index dripped, ranges that run on, ranges sent
// to plain http. Nothing of it may change the installation; the whole archive remains.
class HostileServerTest : public SmallUpdateTest {
protected:
    // The second option lets the server answer over plain http as well, which the redirect cases
    // need for their target.
    HostileServerTest() : server_(HttpsServer::Options{HttpsServer::Certificate::Trusted, true}) {}

    // Answers each range from the archive; `overlong` sends a megabyte more after the range, with
    // the right Content-Range and no length.
    std::function<Reply(const SeenRequest&)> ranges_of(const QByteArray& archive, bool overlong)
    {
        // Archive and flag are captured by value because the handler stays with the server after
        // this call has returned.
        return [archive, overlong](const SeenRequest& request) {
            const QByteArray spec = request.headers.value("range").mid(6);  // "bytes=first-last"
            const qint64 first = spec.split('-').value(0).toLongLong();
            const qint64 last = spec.split('-').value(1).toLongLong();
            Reply reply = Reply::ok(archive.mid(static_cast<int>(first), static_cast<int>(last - first + 1)));
            reply.status = 206;
            reply.headers << qMakePair(QByteArray("Content-Range"),
                                       QByteArray("bytes ") + spec + "/" + QByteArray::number(archive.size()));
            if (overlong) {
                reply.body += zip_fixture::noise(1 << 20, 7);
                // Without a stated length the client cannot see the surplus of 1048576 bytes in
                // advance; it has to notice while reading that the range is already full.
                reply.send_length = false;
            }
            return reply;
        };
    }

    HttpsServer server_;
};

TEST_F(HostileServerTest, NothingAServerDoesChangesTheInstallationButTheRelease)
{
    const Published p = publish(kRelease2);
    struct Case {
        const char* label;
        std::function<void(SmallUpdateSource&)> serve;
        QString ending;       // the task's last step
        const char* logged;   // what the log says of it
    };
    const std::vector<Case> cases = {
        {"the index drips past its time bound",
         [&](SmallUpdateSource& s) {
             Reply drip = Reply::ok(p.index_body);
             drip.drip_bytes = 1;
             drip.drip_interval_ms = 200;
             server_.route("/drip/index.json", drip);
             s.index_url = server_.url("/drip/index.json");
         },
         "full_update_needed", "cannot fetch the update index: Timed out: no complete answer within 2 s"},
        {"a range answer runs on past the range",
         [&](SmallUpdateSource& s) {
             server_.route("/overlong/vorlan-2.zip", ranges_of(p.archive, true));
             s.archive_url = server_.url("/overlong/vorlan-2.zip");
         },
         "full_update_needed", "The server sent more than the"},
        {"ranges sent to plain http, no checksum for the archive",
         [&](SmallUpdateSource& s) {
             server_.route("/plain/vorlan-2.zip", ranges_of(p.archive, false));
             server_.route("/to-http/vorlan-2.zip", Reply::redirect(server_.plain_url("/plain/vorlan-2.zip")));
             s.archive_url = server_.url("/to-http/vorlan-2.zip");
             s.archive_checksum.reset();
         },
         "full_update_needed", "Refused redirect to plain http URL"},
        {"a range whose bytes differ from the index",
         [&](SmallUpdateSource& s) {
             QByteArray other = p.archive;
             // The last bytes of each member's data (no data descriptors follow it).
             for (const release::IndexMember& member : p.index.members) {
                 for (int back = 1; back <= 4; ++back) {
                     const int at = static_cast<int>(member.offset + member.length - back);
                     other[at] = static_cast<char>(~other.at(at));
                 }
             }
             server_.route("/other/vorlan-2.zip", ranges_of(other, false));
             s.archive_url = server_.url("/other/vorlan-2.zip");
         },
         "full_update_needed", "Small update not possible"},
        // The full download's rule: the manifest's checksum vouches for plain http.
        {"ranges sent to plain http, the archive's checksum given",
         [&](SmallUpdateSource& s) {
             server_.route("/plain/vorlan-2.zip", ranges_of(p.archive, false));
             server_.route("/to-http/vorlan-2.zip", Reply::redirect(server_.plain_url("/plain/vorlan-2.zip")));
             s.archive_url = server_.url("/to-http/vorlan-2.zip");
         },
         "installed", "Replaced data/b.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        install(kRelease1);
        QFile::remove(QDir(game_).filePath("data/more/new.txt"));
        const auto before = files_below(game_);
        LogCapture log;
        // Everything from the one server whose CA the task trusts; each case spoils its part.
        SmallUpdateSource source = p.source();
        server_.route("/release/index.json", Reply::ok(p.index_body));
        server_.route("/release/vorlan-2.zip", ranges_of(p.archive, false));
        source.index_url = server_.url("/release/index.json");
        source.archive_url = server_.url("/release/vorlan-2.zip");
        c.serve(source);

        TaskRecorder& r = run(SmallUpdateWorker::Mode::Update, source, server_.ca_bundle_path(), 2);

        EXPECT_TRUE(r.errors().empty());
        EXPECT_EQ(r.steps().last(), c.ending);
        EXPECT_TRUE(log.text().contains(c.logged)) << log.text().toStdString();
        if (c.ending == "full_update_needed") {
            EXPECT_EQ(files_below(game_), before);
        } else {
            expect_release2_installed();
        }
    }
}

}  // namespace
