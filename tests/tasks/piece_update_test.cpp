// The small update building a large member from pieces: only changed pieces fetched (from nginx, and
// from the fault server that lies), the record's lists taken unread, a repair fetching only the
// damaged piece, a cut-off build finished by the next run.
#include "core/digest.h"
#include "install/file_record.h"
#include "install/install_check.h"
#include "install/install_record.h"
#include "install/preload_staging.h"
#include "install/recorded_pieces.h"
#include "release/pieces.h"
#include "release/update_index.h"
#include "tasks/small_update_worker.h"

#include "support/https_server.h"
#include "support/index_builder.h"
#include "support/log_capture.h"
#include "support/nginx_server.h"
#include "support/piece_builder.h"
#include "support/task_recorder.h"
#include "support/test_env.h"
#include "support/zip_builder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>

namespace {

using zip_fixture::Member;

const QString kPack = "data/pack.bin";

// A release: a small script, a large member written as pieces, a text after it.
struct Release {
    std::vector<Member> members;
    zip_fixture::PiecedMember pack;
    QByteArray archive;
    release::UpdateIndex index;
    QByteArray index_body;
    QMap<QString, QByteArray> lists;  // by SHA-256

    const release::IndexMember& pack_entry() const
    {
        for (const release::IndexMember& member : index.members) {
            if (member.path == kPack)
                return member;
        }
        throw std::runtime_error("no pack");
    }
    release::PieceList pack_list() const
    {
        const release::IndexMember& entry = pack_entry();
        return release::parse_piece_list(lists.value(entry.pieces_sha256), entry.pieces_sha256, entry, index.archive_size);
    }
    // Spoils the pack's list (and names the spoiled one in the index), or its body only.
    void replace_pack_list(const QByteArray& body, bool name_it = true)
    {
        for (release::IndexMember& member : index.members) {
            if (member.path != kPack)
                continue;
            lists.remove(member.pieces_sha256);
            if (name_it) {
                member.pieces_sha256 = zip_fixture::sha256_hex(body);
                member.pieces_bytes = body.size();
            }
            lists.insert(member.pieces_sha256, body);
        }
        index_body = release::serialize_update_index(index);
    }
};

// `extra`: members after the pack (an unchanged large one keeps the whole pack under half the archive).
Release make_release(const QByteArray& pack, const std::vector<Member>& extra = {})
{
    Release r;
    r.pack = zip_fixture::pieced(kPack, pack);
    r.members = {zip_fixture::file("bin/run.sh", "#!/bin/sh\necho run\n"), r.pack.member,
                 zip_fixture::file("docs/readme.txt", QByteArray(3000, 'r'))};
    r.members.insert(r.members.end(), extra.begin(), extra.end());
    r.archive = zip_fixture::build_zip(r.members);
    r.index = zip_fixture::index_of(r.archive, r.members);
    r.lists = zip_fixture::attach_piece_lists(r.index, {r.pack});
    r.index_body = release::serialize_update_index(r.index);
    return r;
}

QByteArray with_range_replaced(QByteArray data, int at, const QByteArray& bytes)
{
    data.replace(at, bytes.size(), bytes);
    return data;
}

// The compressed bytes of the pieces of `to` that `from` does not hold: what an update should fetch.
qint64 changed_piece_bytes(const Release& from, const Release& to)
{
    std::set<QByteArray> have;
    for (const release::Piece& piece : from.pack.list.pieces)
        have.insert(piece.sha256);
    qint64 bytes = 0;
    for (const release::Piece& piece : to.pack.list.pieces) {
        if (have.count(piece.sha256) == 0)
            bytes += piece.archive_size;
    }
    return bytes;
}

// Answers byte ranges of `archive` as nginx would; `spoil` may change the answer to a range.
std::function<Reply(const SeenRequest&)> ranges_of(const QByteArray& archive,
                                                   std::function<void(qint64 first, qint64 last, Reply&)> spoil = {})
{
    return [archive, spoil](const SeenRequest& request) {
        const QByteArray spec = request.headers.value("range").mid(6);  // "bytes=first-last"
        const qint64 first = spec.split('-').value(0).toLongLong();
        const qint64 last = spec.split('-').value(1).toLongLong();
        Reply reply = Reply::ok(archive.mid(static_cast<int>(first), static_cast<int>(last - first + 1)));
        reply.status = 206;
        reply.headers << qMakePair(QByteArray("Content-Range"),
                                   QByteArray("bytes ") + spec + "/" + QByteArray::number(archive.size()));
        if (spoil)
            spoil(first, last, reply);
        return reply;
    };
}

class PieceUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!NginxServer::available())
            GTEST_SKIP() << "nginx is not installed";
        nginx_ = std::make_unique<NginxServer>();
        env_.unset_proxies();
        game_ = QDir(root_.path()).filePath("game");
    }

    void install_files(const Release& r)
    {
        QDir(game_).removeRecursively();
        for (const Member& member : r.members)
            ASSERT_TRUE(zip_fixture::write_bytes(QDir(game_).filePath(QString::fromUtf8(member.name)), member.data));
    }

    // As the launcher leaves a release it installed: the index, the file record and the lists.
    void record(const Release& r)
    {
        InstallRecord record(game_);
        record.record_piece_lists(r.lists);
        record.record_installed(r.index_body);
    }

    void publish(const Release& r, const QString& folder = "release")
    {
        const QDir root(nginx_->root_dir());
        zip_fixture::write_bytes(root.filePath(folder + "/vorlan-2.zip"), r.archive);
        zip_fixture::write_bytes(root.filePath(folder + "/vorlan-2.zip.index.json"), r.index_body);
        for (auto it = r.lists.constBegin(); it != r.lists.constEnd(); ++it)
            zip_fixture::write_bytes(root.filePath(folder + "/" + release::piece_list_file_name(it.key())), it.value());
    }

    SmallUpdateSource source_for(const Release& r, const QString& archive_url, const QString& index_url) const
    {
        SmallUpdateSource s;
        s.archive_url = archive_url;
        s.archive_checksum = zip_fixture::sha256_hex(r.archive);
        s.archive_size = r.archive.size();
        s.index_url = index_url;
        s.index_checksum = zip_fixture::sha256_hex(r.index_body);
        return s;
    }
    SmallUpdateSource nginx_source(const Release& r) const
    {
        return source_for(r, nginx_->url("/release/vorlan-2.zip"), nginx_->url("/release/vorlan-2.zip.index.json"));
    }

    void start(SmallUpdateWorker::Mode mode, const SmallUpdateSource& source, const QString& ca_bundle = {})
    {
        task_ = std::make_shared<SmallUpdateWorker>(mode, source, game_, 5, 10);
        task_->set_ca_bundle(ca_bundle.isEmpty() ? nginx_->ca_bundle_path() : ca_bundle);
        recorder_ = std::make_unique<TaskRecorder>(task_->signals);
        pool_.start(task_.get());
    }
    TaskRecorder& finish()
    {
        EXPECT_TRUE(recorder_->wait_finished(60000));
        pool_.waitForDone();
        return *recorder_;
    }
    TaskRecorder& run(SmallUpdateWorker::Mode mode, const SmallUpdateSource& source, const QString& ca_bundle = {})
    {
        start(mode, source, ca_bundle);
        return finish();
    }

    // Bytes nginx sent for ranges of the archive so far.
    qint64 archive_bytes_served() const
    {
        qint64 bytes = 0;
        for (const QString& line : nginx_->requests_for("/release/vorlan-2.zip")) {
            EXPECT_TRUE(line.contains("\" 206 ")) << line.toStdString();
            bytes += line.section("\" 206 ", 1).section(' ', 0, 0).toLongLong();
        }
        return bytes;
    }

    QByteArray game_file(const QString& relative) const
    {
        QFile file(QDir(game_).filePath(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // The game folder holds exactly the release's files (and the launcher's records), nothing half
    // built, and nothing was written beside the game folder.
    void expect_tree(const Release& r) const
    {
        for (const Member& member : r.members)
            EXPECT_TRUE(game_file(QString::fromUtf8(member.name)) == member.data) << member.name.toStdString();
        const QRegularExpression ours("^(version\\.|\\.vorlan-update$)");
        for (const auto& [name, content] : files_below(game_)) {
            const bool member = std::any_of(r.members.begin(), r.members.end(),
                                            [&](const Member& m) { return QString::fromUtf8(m.name) == name; });
            EXPECT_TRUE(member || ours.match(name).hasMatch()) << name.toStdString();
        }
        EXPECT_EQ(QDir(root_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"game"});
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

const QByteArray kPack1 = zip_fixture::noise(6 << 20, 11);

TEST_F(PieceUpdateTest, OnlyTheChangedPiecesAreFetchedWithOrWithoutTheRecord)
{
    const Release old_release = make_release(kPack1);
    QByteArray one_byte = kPack1;
    one_byte[(5 << 20) + 123] = static_cast<char>(one_byte.at((5 << 20) + 123) ^ 0x40);
    struct Change {
        const char* label;
        QByteArray pack;
    };
    const std::vector<Change> changes = {
        {"1 MiB overwritten in the middle", with_range_replaced(kPack1, 3 << 20, zip_fixture::noise(1 << 20, 12))},
        {"1 MiB inserted at the start", zip_fixture::noise(1 << 20, 13) + kPack1},
        {"one byte changed", one_byte},
    };
    for (const Change& change : changes) {
        const Release new_release = make_release(change.pack);
        publish(new_release);
        for (const bool recorded : {true, false}) {
            SCOPED_TRACE(std::string(change.label) + (recorded ? ", recorded" : ", not recorded"));
            install_files(old_release);
            if (recorded)
                record(old_release);
            LogCapture log;
            const qint64 served_before = archive_bytes_served();
            TaskRecorder& r = run(SmallUpdateWorker::Mode::Update, nginx_source(new_release));

            EXPECT_EQ(r.steps().last(), "installed");
            EXPECT_TRUE(r.errors().empty());
            expect_tree(new_release);
            // Exactly the pieces the old file lacks, coalesced into few ranges; nothing of the rest.
            const qint64 expected = changed_piece_bytes(old_release, new_release);
            EXPECT_EQ(archive_bytes_served() - served_before, expected);
            // An edit costs itself and at most a piece on either side (1 MiB is the largest edit here).
            EXPECT_LE(expected, (1 << 20) + 2 * static_cast<qint64>(release::PIECE_MAX_COMPRESSED_BYTES));
            EXPECT_TRUE(log.text().contains("Building data/pack.bin from pieces: ")) << log.text().toStdString();
            EXPECT_EQ(log.text().contains("(as the record lists it, unread)"), recorded) << log.text().toStdString();
            // The new release's list is recorded for the next update, and the old one is gone.
            const QString new_list = new_release.pack_entry().pieces_sha256;
            EXPECT_EQ(InstallRecord(game_).piece_list(new_list, 1 << 20).value_or(QByteArray()),
                      new_release.lists.value(new_list));
            EXPECT_FALSE(InstallRecord(game_).piece_list(old_release.pack_entry().pieces_sha256, 1 << 20));
            EXPECT_EQ(read_file_record(game_).value(kPack).sha256, new_release.pack_entry().sha256);
        }
    }
}

TEST_F(PieceUpdateTest, APieceTheRecordPlacesWronglyIsFetchedInstead)
{
    const Release old_release = make_release(kPack1);
    QByteArray changed = kPack1;
    changed[100] = static_cast<char>(changed.at(100) ^ 1);
    const Release new_release = make_release(changed);
    publish(new_release);
    install_files(old_release);
    record(old_release);
    // The file changes after it was recorded, keeping its size and time: the record now lies.
    const QString pack = QDir(game_).filePath(kPack);
    const QDateTime time = QFileInfo(pack).lastModified();
    QByteArray damaged = kPack1;
    damaged[4 << 20] = static_cast<char>(damaged.at(4 << 20) ^ 1);
    ASSERT_TRUE(zip_fixture::write_bytes(pack, damaged));
    {
        QFile file(pack);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    }
    TaskRecorder& r = run(SmallUpdateWorker::Mode::Update, nginx_source(new_release));
    EXPECT_EQ(r.steps().last(), "installed");
    expect_tree(new_release);
    EXPECT_TRUE(log_.text().contains("(as the record lists it, unread)"));
    EXPECT_TRUE(log_.text().contains("1 pieces no longer matched the installed file")) << log_.text().toStdString();
}

TEST_F(PieceUpdateTest, VerifyFetchesOnlyTheDamagedPiece)
{
    const Release current = make_release(kPack1);
    publish(current);
    install_files(current);
    record(current);
    QByteArray damaged = kPack1;
    const int at = (2 << 20) + 77;
    damaged[at] = static_cast<char>(damaged.at(at) ^ 1);
    ASSERT_TRUE(zip_fixture::write_bytes(QDir(game_).filePath(kPack), damaged));

    // The recorded index and lists; no URL beside them, so the lists can only be the recorded ones.
    SmallUpdateSource source = nginx_source(current);
    source.index_url.clear();
    source.index_body = current.index_body;
    TaskRecorder& r = run(SmallUpdateWorker::Mode::Verify, source);
    EXPECT_EQ(r.steps().last(), "verified");
    EXPECT_EQ(task_->damaged_count(), 1);
    expect_tree(current);
    const release::PieceList list = current.pack_list();
    const auto piece = std::find_if(list.pieces.begin(), list.pieces.end(),
                                    [&](const release::Piece& p) { return p.offset <= at && at < p.offset + p.size; });
    ASSERT_NE(piece, list.pieces.end());
    EXPECT_EQ(archive_bytes_served(), piece->archive_size);
}

// A server that lies about pieces or lists: each case still ends with the exact release, through
// the whole member when the pieces cannot serve, and nothing is written outside the game folder.
TEST_F(PieceUpdateTest, HostilePiecesAndListsEndInTheExactRelease)
{
    HttpsServer server;
    // When the pieces cannot serve, the whole pack is fetched: less than half the archive.
    const std::vector<Member> other = {
        zip_fixture::file("data/other.bin", zip_fixture::noise(8 << 20, 15), zip_fixture::Method::Stored)};
    const Release old_release = make_release(kPack1, other);
    const Release good = make_release(with_range_replaced(kPack1, 2 << 20, zip_fixture::noise(300000, 14)), other);
    const release::IndexMember& pack = good.pack_entry();
    const release::PieceList list = good.pack_list();
    std::set<QByteArray> old_pieces;
    for (const release::Piece& piece : old_release.pack.list.pieces)
        old_pieces.insert(piece.sha256);
    const auto first_changed = std::find_if(list.pieces.begin(), list.pieces.end(),
                                            [&](const release::Piece& p) { return old_pieces.count(p.sha256) == 0; });
    ASSERT_NE(first_changed, list.pieces.end());
    const std::size_t changed_index = static_cast<std::size_t>(first_changed - list.pieces.begin());
    // A range inside the member's data asks for pieces; the whole member starts at its header.
    const auto for_pieces = [&](std::function<void(Reply&)> spoil) {
        return [spoil, offset = pack.offset](qint64 first, qint64, Reply& reply) {
            if (first > offset)
                spoil(reply);
        };
    };
    const auto spoiled_list = [&](std::function<void(release::PieceList&)> spoil) {
        release::PieceList spoiled = list;
        spoil(spoiled);
        return release::serialize_piece_list(spoiled);
    };
    QByteArray ten_million = good.lists.value(pack.pieces_sha256);
    qToLittleEndian<quint32>(10000000, ten_million.data() + 12);

    struct Case {
        const char* label;
        std::function<void(Reply&)> spoil_pieces;  // the answer to a range of pieces
        std::optional<QByteArray> list;            // the list served (and named by the index)
        bool list_named = true;                    // false: the index names the good list's checksum
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"a piece's content lies about its hash", {},
         spoiled_list([&](release::PieceList& l) { l.pieces[changed_index].sha256.data()[0] ^= 1; }), true,
         "does not match its checksum"},
        {"a short range answer", [](Reply& reply) { reply.cut_at = reply.body.size() / 2; }, std::nullopt, true,
         "fetching the whole member instead"},
        {"garbage in a piece", [](Reply& reply) { for (int i = 0; i < reply.body.size(); i += 7) reply.body[i] = 'x'; },
         std::nullopt, true, "fetching the whole member instead"},
        {"a list whose checksum lies", {}, spoiled_list([](release::PieceList& l) { l.pieces[0].sha256.data()[5] ^= 1; }), false,
         "does not match its checksum"},
        {"a list that claims ten million pieces", {}, ten_million, true, "names 10000000 pieces"},
        {"pieces that run past the member", {}, spoiled_list([](release::PieceList& l) { l.pieces[0].size += 1; }), true,
         "runs past the member's"},
        {"pieces that leave a gap", {}, spoiled_list([](release::PieceList& l) { l.pieces[0].size -= 1; }), true,
         "covers "},
        {"compressed bytes past the archive's member", {},
         spoiled_list([](release::PieceList& l) { l.pieces.back().archive_size += 1000; }), true,
         "runs past the member's range in the archive"},
        {"compressed length 0", {}, spoiled_list([](release::PieceList& l) { l.pieces[1].archive_size = 0; }), true,
         "claims 0 compressed bytes"},
        {"compressed length of gigabytes", {},
         spoiled_list([](release::PieceList& l) { l.pieces[1].archive_size = 0xFFFFFF00; }), true,
         "compressed bytes"},
        // The list's sizes add up, but a bound between two pieces lies: their content or their
        // compressed bytes overlap or leave a gap, so the changed piece cannot decode to its own.
        {"contents that overlap by a byte", {},
         spoiled_list([&](release::PieceList& l) {
             l.pieces[changed_index].size += 1;
             l.pieces[changed_index + 1].size -= 1;
         }),
         true, "does not decode to its"},
        {"compressed bytes that overlap the next piece's", {},
         spoiled_list([&](release::PieceList& l) {
             l.pieces[changed_index].archive_size += 50;
             l.pieces[changed_index + 1].archive_size -= 50;
         }),
         true, "does not decode to its"},
        {"compressed bytes that leave a gap before the next piece's", {},
         spoiled_list([&](release::PieceList& l) {
             l.pieces[changed_index].archive_size -= 50;
             l.pieces[changed_index + 1].archive_size += 50;
         }),
         true, "does not decode to its"},
        {"data that starts inside the member's local header", {},
         spoiled_list([&](release::PieceList& l) { l.data_offset = pack.offset + 4; }), true,
         "places the member's data outside its range"},
        {"data that starts past the archive's end", {},
         spoiled_list([&](release::PieceList& l) { l.data_offset = good.archive.size() + 10; }), true,
         "places the member's data outside its range"},
        // The index names the good list, and the server sends a body claiming ten million pieces,
        // longer than the index allows: refused as it comes, never held whole.
        {"ten million pieces in a body longer than the index allows", {}, ten_million + QByteArray(1 << 20, 'x'),
         false, "is larger than"},
    };
    ASSERT_LT(changed_index + 1, list.pieces.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Release served = good;
        if (c.list)
            served.replace_pack_list(*c.list, c.list_named);
        // The archive stays what the index names: its bytes, ranges answered honestly unless spoiled.
        server.route("/r/index.json", Reply::ok(served.index_body));
        for (auto it = served.lists.constBegin(); it != served.lists.constEnd(); ++it)
            server.route("/r/" + release::piece_list_file_name(it.key()), Reply::ok(it.value()));
        server.route("/r/vorlan-2.zip",
                     ranges_of(served.archive, c.spoil_pieces ? for_pieces(c.spoil_pieces)
                                                              : std::function<void(qint64, qint64, Reply&)>()));
        install_files(old_release);
        LogCapture log;
        TaskRecorder& r = run(SmallUpdateWorker::Mode::Update,
                              source_for(served, server.url("/r/vorlan-2.zip"), server.url("/r/index.json")),
                              server.ca_bundle_path());
        EXPECT_TRUE(r.errors().empty()) << (r.errors().empty() ? "" : r.errors()[0].second.toStdString());
        EXPECT_EQ(r.steps().last(), "installed");
        expect_tree(good);
        EXPECT_TRUE(log.text().contains(c.logged)) << log.text().toStdString();
        EXPECT_TRUE(log.text().contains("fetching the whole member")) << log.text().toStdString();
    }
}

// A cancel keeps the checked part of the build; the next run copies it instead of fetching it again.
TEST_F(PieceUpdateTest, ACutOffBuildIsFinishedByTheNextRunWithLessFetched)
{
    HttpsServer server;
    const QByteArray pack1 = zip_fixture::noise(10 << 20, 21);
    const Release old_release = make_release(pack1);
    const Release new_release = make_release(with_range_replaced(
        with_range_replaced(pack1, 1 << 20, zip_fixture::noise(1 << 20, 22)), 7 << 20, zip_fixture::noise(1 << 20, 23)));
    const qint64 member_offset = new_release.pack_entry().offset;
    std::atomic<int> piece_requests{0};
    std::atomic<bool> stall_second{true};
    std::atomic<qint64> served{0};
    server.route("/r/index.json", Reply::ok(new_release.index_body));
    for (auto it = new_release.lists.constBegin(); it != new_release.lists.constEnd(); ++it)
        server.route("/r/" + release::piece_list_file_name(it.key()), Reply::ok(it.value()));
    server.route("/r/vorlan-2.zip", ranges_of(new_release.archive, [&](qint64 first, qint64, Reply& reply) {
        if (first > member_offset && ++piece_requests == 2 && stall_second.load())
            reply.stall_at = 0;
        else
            served += reply.body.size();
    }));
    const SmallUpdateSource source =
        source_for(new_release, server.url("/r/vorlan-2.zip"), server.url("/r/index.json"));
    install_files(old_release);

    // The build waits at the second range once it has written everything before it.
    const release::PieceList list = new_release.pack_list();
    std::set<QByteArray> old_pieces;
    for (const release::Piece& piece : old_release.pack.list.pieces)
        old_pieces.insert(piece.sha256);
    qint64 second_range_at = 0;
    for (std::size_t i = 1; i < list.pieces.size(); ++i) {
        if (old_pieces.count(list.pieces[i].sha256) == 0 && old_pieces.count(list.pieces[i - 1].sha256) == 1)
            second_range_at = list.pieces[i].offset;
    }
    ASSERT_GT(second_range_at, 2 << 20);
    const QString building = QDir(game_).filePath("data/" + kept_build_name(kPack));

    start(SmallUpdateWorker::Mode::Update, source, server.ca_bundle_path());
    QElapsedTimer waited;
    waited.start();
    while ((piece_requests.load() < 2 || QFileInfo(building).size() < second_range_at) && waited.elapsed() < 30000)
        QThread::msleep(20);
    ASSERT_EQ(piece_requests.load(), 2);
    ASSERT_EQ(QFileInfo(building).size(), second_range_at);
    task_->cancel();
    TaskRecorder& cut = finish();
    ASSERT_EQ(cut.errors().size(), 1u);
    EXPECT_EQ(cut.errors()[0].second, "Download cancelled by user.");
    EXPECT_EQ(game_file(kPack), pack1);
    EXPECT_TRUE(QFileInfo(building).isFile());
    const qint64 first_run = served.load();
    EXPECT_GT(first_run, 0);

    stall_second = false;
    served = 0;
    LogCapture log;
    TaskRecorder& retry = run(SmallUpdateWorker::Mode::Update, source, server.ca_bundle_path());
    EXPECT_EQ(retry.steps().last(), "installed");
    expect_tree(new_release);
    EXPECT_TRUE(log.text().contains("from a build left unfinished")) << log.text().toStdString();
    EXPECT_FALSE(QFileInfo::exists(building));
    // The first run's range is not fetched again.
    EXPECT_EQ(served.load(), changed_piece_bytes(old_release, new_release) - first_run);
}

// A large file pre-loaded from its pieces: only the changed pieces come down, early; the update
// to the release then fetches nothing and records the new file's list for the update after it.
TEST_F(PieceUpdateTest, APreloadBuildsALargeFileFromItsPiecesAndTheUpdateFetchesNothing)
{
    const Release old_release = make_release(kPack1);
    const Release new_release = make_release(with_range_replaced(kPack1, 3 << 20, zip_fixture::noise(1 << 20, 14)));
    publish(new_release);
    install_files(old_release);
    record(old_release);
    SmallUpdateSource source = nginx_source(new_release);
    source.preload_version = "2";

    TaskRecorder& preload = run(SmallUpdateWorker::Mode::Preload, source);
    EXPECT_EQ(preload.steps().last(), "installed");
    EXPECT_TRUE(preload.errors().empty());
    EXPECT_EQ(archive_bytes_served(), changed_piece_bytes(old_release, new_release));
    EXPECT_TRUE(log_.text().contains("(as the record lists it, unread)")) << log_.text().toStdString();
    // The installed file as it was; the new one beside it in the staging.
    const auto pack_of = [](const Release& r) {
        const auto found = std::find_if(r.members.begin(), r.members.end(),
                                        [](const Member& m) { return QString::fromUtf8(m.name) == kPack; });
        return found == r.members.end() ? QByteArray() : found->data;
    };
    EXPECT_TRUE(game_file(kPack) == pack_of(old_release));
    {
        // Closed again before the update: an open file cannot be moved on Windows.
        QFile staged(QDir(PreloadStaging(game_).files_dir()).filePath(kPack));
        ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
        EXPECT_TRUE(staged.readAll() == pack_of(new_release));
    }

    const qint64 served = archive_bytes_served();
    TaskRecorder& update = run(SmallUpdateWorker::Mode::Update, nginx_source(new_release));
    EXPECT_EQ(update.steps().last(), "installed");
    EXPECT_TRUE(update.errors().empty());
    EXPECT_EQ(archive_bytes_served(), served);
    expect_tree(new_release);
    const QString new_list = new_release.pack_entry().pieces_sha256;
    EXPECT_EQ(InstallRecord(game_).piece_list(new_list, 1 << 20).value_or(QByteArray()), new_release.lists.value(new_list));
}

}  // namespace
