// Runs the publisher's tool: a release built from a small game folder, read back, checked; bad manifests and bad input.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

#include "release/archive_walk.h"
#include "release/manifest.h"
#include "release/pieces.h"
#include "release/release_signature.h"
#include "release/update_index.h"
#include "support/nginx_server.h"
#include "support/test_env.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <clocale>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

struct RunResult {
    int exit_code = -1;
    QString out;
    QString err;
};

RunResult run_tool(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral(VORLAN_PUBLISH_BINARY), args);
    process.waitForFinished(120000);
    RunResult result;
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

void write_file(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    file.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (executable)
        permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    file.setPermissions(permissions);
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Json read_json(const QString& path)
{
    const QByteArray bytes = read_file(path);
    return Json::parse(bytes.constData(), bytes.constData() + bytes.size());
}

const QString UMLAUT_FOLDER = QStringLiteral("Ümlaut");
const QString CAFE_FILE = QStringLiteral("Ümlaut/café.txt");

struct Member {
    QString name;
    unsigned mode = 0;
    QByteArray content;
};

// Reads every member of an opened reader, name, mode and content; `clean` turns false on any error.
std::vector<Member> read_members(struct archive* reader, bool& clean)
{
    std::vector<Member> members;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
        Member member;
        member.name = QString::fromUtf8(archive_entry_pathname_utf8(entry));
        member.mode = archive_entry_mode(entry);
        char buffer[4096];
        la_ssize_t got = 0;
        while ((got = archive_read_data(reader, buffer, sizeof buffer)) > 0)
            member.content.append(buffer, static_cast<int>(got));
        clean = clean && got == 0;
        members.push_back(member);
    }
    clean = clean && status == ARCHIVE_EOF;
    return members;
}

// Reads an archive the way the launcher does: names without the UTF-8 flag would come out as code page 437.
std::vector<Member> read_archive(const QString& path)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    std::unique_ptr<struct archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    archive_read_support_format_zip_seekable(reader.get());
    archive_read_set_options(reader.get(), "zip:hdrcharset=CP437");
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), 65536) != ARCHIVE_OK) {
        ADD_FAILURE() << archive_error_string(reader.get());
        return {};
    }
    bool clean = true;
    const std::vector<Member> members = read_members(reader.get(), clean);
    EXPECT_TRUE(clean) << archive_error_string(reader.get());
    return members;
}

class PublishTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.isValid());
        game_ = temp_.filePath("game");
        out_ = temp_.filePath("out");
        write_file(game_ + "/bin/start.sh", "#!/bin/sh\nexit 0\n", true);
        write_file(game_ + "/data/readme.txt", "hello\n");
        // Compressible, so that deflate shows in the archive's size.
        write_file(game_ + "/data/level.dat", QByteArray("level data ").repeated(100000));
        write_file(game_ + "/" + CAFE_FILE, "crème\n");
        QDir().mkpath(game_ + "/saves");
        servers_ = Json::parse(R"([
            {"name": "Alpha", "exe": "bin/start.sh", "image_url": "https://cdn.vorlan.test/alpha.png"},
            {"name": "Beta", "exe": "bin/start.sh", "image_url": "https://cdn.vorlan.test/beta.png"}
        ])");
        write_file(temp_.filePath("servers.json"), QByteArray::fromStdString(servers_.dump()));
    }

    RunResult build(const QString& out_dir, const QStringList& extra = {}, const QString& version = "2.1.0")
    {
        return run_tool(QStringList{"build", game_, "--version", version, "--base-url", "https://cdn.vorlan.test/releases/",
                                    "--out", out_dir, "--servers", temp_.filePath("servers.json"),
                                    "--background", "https://cdn.vorlan.test/bg.png", "--icon",
                                    "https://cdn.vorlan.test/icon.png", "--launcher-version", "1.0.1"} +
                        extra);
    }

    // A key pair made by keygen: the private key's file and the public key as keygen prints it.
    struct KeyPair {
        QString pem;
        QString public_key;
    };
    KeyPair make_keys()
    {
        const QString keys = temp_.filePath("keys");
        const RunResult made = run_tool({"keygen", keys});
        EXPECT_EQ(made.exit_code, 0) << made.err.toStdString();
        return {keys + "/vorlan-release-key.pem", made.out.trimmed()};
    }

    QString archive_path() const { return out_ + "/vorlan-2.1.0.zip"; }
    QString manifest_path() const { return out_ + "/launcher_version.json"; }

    QTemporaryDir temp_;
    QString game_;
    QString out_;
    Json servers_;
};

TEST_F(PublishTest, BuildWritesArchiveAndManifestThatCheckAccepts)
{
    const RunResult built = build(out_);
    ASSERT_EQ(built.exit_code, 0) << built.err.toStdString();
    // Only the three outputs: no temporary file left beside them.
    EXPECT_EQ(QDir(out_).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"launcher_version.json", "vorlan-2.1.0.zip", "vorlan-2.1.0.zip.index.json"}));

    const RunResult checked = run_tool({"check", manifest_path()});
    EXPECT_EQ(checked.exit_code, 0) << checked.out.toStdString();
    EXPECT_TRUE(checked.out.contains("ok: the archive's SHA-256 matches update_checksum_sha256")) << checked.out.toStdString();
    EXPECT_TRUE(checked.out.contains("result: the launcher would install version \"2.1.0\"")) << checked.out.toStdString();
    EXPECT_FALSE(checked.out.contains("error:")) << checked.out.toStdString();
    // Without --index the manifest names no index, and reads exactly as before.
    EXPECT_TRUE(checked.out.contains("note: no update index: every update downloads the whole archive"));
    EXPECT_FALSE(read_json(manifest_path()).contains("update_index_url"));
}

// What the streaming reader makes of `range` (whole local records cut from an archive) when an
// end record follows it, as in an archive that ends right there.
struct Decoded {
    std::vector<Member> members;
    bool clean = true;  // every header and every byte of content read without an error
};

Decoded decode_range(const QByteArray& range)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    const QByteArray bytes = range + QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
    Decoded decoded;
    std::unique_ptr<struct archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    archive_read_support_format_zip_streamable(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.constData(), static_cast<size_t>(bytes.size())) != ARCHIVE_OK)
        decoded.clean = false;
    else
        decoded.members = read_members(reader.get(), decoded.clean);
    return decoded;
}

// A few MiB as a game's data file holds it: stretches of random bytes between stretches of text,
// so that its pieces compress unevenly.
QByteArray mixed_content(int size, unsigned seed)
{
    std::mt19937 generator(seed);
    QByteArray bytes;
    while (bytes.size() < size) {
        for (int i = 0; i < 150000; ++i)
            bytes.append(static_cast<char>(generator()));
        bytes.append(QByteArray("text of a level, line ").repeated(6000));
    }
    bytes.truncate(size);
    return bytes;
}

// What the launcher's own walk (its full download's extraction) reads from an archive.
class CollectingSink : public release::MemberSink {
public:
    QString add_folder(const release::Member& member) override
    {
        modes[member.name] = member.mode;
        return {};
    }
    QString add_file(const release::Member& member, release::MemberData& data) override
    {
        modes[member.name] = member.mode;
        QByteArray& content = contents[member.name];
        const char* block = nullptr;
        qint64 size = 0;
        qint64 offset = 0;
        while (data.next(block, size, offset))
            content.append(block, static_cast<int>(size));
        return {};
    }
    std::map<QString, quint32> modes;
    std::map<QString, QByteArray> contents;
};

// Runs an external program; its exit code, -1 when it could not run.
int run_program(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(120000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Every file below `root` with its content and whether it is executable, by name.
std::map<QString, std::pair<QByteArray, bool>> tree_of(const QString& root)
{
    std::map<QString, std::pair<QByteArray, bool>> tree;
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString name = QDir(root).relativeFilePath(path) + (info.isDir() ? "/" : "");
        tree[name] = {info.isDir() ? QByteArray() : read_file(path), info.isExecutable()};
    }
    return tree;
}

TEST_F(PublishTest, IndexGivesEachFileItsExactByteRange)
{
    write_file(game_ + "/data/empty.cfg", "");
    ASSERT_EQ(build(out_, {"--index"}).exit_code, 0);
    const Json manifest = read_json(manifest_path());
    const QString index_url = "https://cdn.vorlan.test/releases/vorlan-2.1.0.zip.index.json";
    EXPECT_EQ(manifest["update_index_url"], index_url.toStdString());
    const QByteArray body = read_file(out_ + "/vorlan-2.1.0.zip.index.json");
    // The launcher's own reading accepts it against the manifest's checksum.
    const release::UpdateIndex index =
        release::parse_update_index(body, QString::fromStdString(manifest["update_index_checksum"].get<std::string>()));
    const QByteArray archive = read_file(archive_path());
    EXPECT_EQ(index.archive_size, archive.size());
    EXPECT_EQ(index.archive_sha256, QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex());

    std::map<QString, Member> files;
    for (const Member& member : read_archive(archive_path())) {
        if (!member.name.endsWith('/'))
            files[member.name] = member;
    }
    ASSERT_EQ(index.members.size(), files.size());
    for (const release::IndexMember& indexed : index.members) {
        ASSERT_EQ(files.count(indexed.path), 1u) << indexed.path.toStdString();
        const Member& file = files[indexed.path];
        EXPECT_EQ(indexed.size, file.content.size());
        EXPECT_EQ(indexed.sha256, QCryptographicHash::hash(file.content, QCryptographicHash::Sha256).toHex());
        EXPECT_EQ(indexed.mode, file.mode) << indexed.path.toStdString();
        EXPECT_EQ(indexed.method, 8);
        // The range alone decodes to exactly this member: nothing of its neighbours, nothing missing.
        const Decoded whole = decode_range(archive.mid(indexed.offset, indexed.length));
        EXPECT_TRUE(whole.clean) << indexed.path.toStdString();
        ASSERT_EQ(whole.members.size(), 1u) << indexed.path.toStdString();
        EXPECT_EQ(whole.members[0].name, indexed.path);
        EXPECT_EQ(whole.members[0].content, file.content) << indexed.path.toStdString();
        // A byte short, and the member no longer reads cleanly.
        EXPECT_FALSE(decode_range(archive.mid(indexed.offset, indexed.length - 1)).clean) << indexed.path.toStdString();
    }

    const RunResult checked = run_tool({"check", manifest_path()});
    EXPECT_EQ(checked.exit_code, 0) << checked.out.toStdString();
    EXPECT_TRUE(checked.out.contains("ok: update index " + index_url)) << checked.out.toStdString();
    EXPECT_TRUE(checked.out.contains("ok: the update index matches the archive: 5 files")) << checked.out.toStdString();
}

TEST_F(PublishTest, CheckFindsAnIndexThatDoesNotDescribeTheArchive)
{
    ASSERT_EQ(build(out_, {"--index"}).exit_code, 0);
    const QString index_path = out_ + "/vorlan-2.1.0.zip.index.json";
    const QByteArray good_index = read_file(index_path);
    const Json good_manifest = read_json(manifest_path());
    const auto edited = [&good_index](const std::function<void(Json&)>& edit) {
        Json json = Json::parse(good_index.constData());
        edit(json);
        return QByteArray::fromStdString(json.dump());
    };
    struct Case {
        const char* what;
        QByteArray index;
        bool keep_checksum;  // leave the manifest's update_index_checksum as built
        QString expected;
    };
    // The execute bits turned over, whichever this system records.
    const quint32 mode = Json::parse(good_index.constData())["members"][2]["mode"].get<quint32>();
    const quint32 other_mode = mode ^ 0111;
    const std::vector<Case> cases = {
        {"range one byte short", edited([](Json& j) { j["members"][1]["length"] = j["members"][1]["length"].get<qint64>() - 1; }),
         false, "error: update index member \"data/level.dat\": the index puts it at bytes"},
        {"range shifted onto the next", edited([](Json& j) { j["members"][1]["offset"] = j["members"][1]["offset"].get<qint64>() + 1; }),
         false, "error: the update index cannot be used: Update index member 3 (\"data/readme.txt\"): its bytes"},
        {"last range shifted", edited([](Json& j) { j["members"][3]["offset"] = j["members"][3]["offset"].get<qint64>() + 1; }),
         false, "the archive holds it at bytes"},
        {"wrong content hash", edited([](Json& j) { j["members"][2]["sha256"] = std::string(64, 'c'); }), false,
         "error: update index member \"data/readme.txt\": the index gives SHA-256 cccc"},
        {"wrong size", edited([](Json& j) { j["members"][2]["size"] = 7; }), false, "the index gives 7 bytes, the archive holds 6"},
        {"wrong mode", edited([other_mode](Json& j) { j["members"][2]["mode"] = other_mode; }), false,
         QStringLiteral("error: update index member \"data/readme.txt\": the index gives mode %1, the archive records %2")
             .arg(other_mode, 0, 8)
             .arg(mode, 0, 8)},
        {"file left out", edited([](Json& j) { j["members"].erase(2); }), false,
         "error: archive member \"data/readme.txt\" is missing from the update index"},
        {"file not in the archive", edited([](Json& j) { j["members"][2]["path"] = "data/readme.md"; }), false,
         "error: update index member \"data/readme.md\" is not a file of the archive"},
        {"another archive", edited([](Json& j) { j["archive_sha256"] = std::string(64, 'd'); }), false,
         "error: the update index describes another archive"},
        {"changed after build", good_index + " ", true, "error: the update index cannot be used: The update index does not match its checksum"},
        {"hostile name", edited([](Json& j) { j["members"][2]["path"] = "../readme.txt"; }), false,
         "error: the update index cannot be used: Update index member 3 (\"../readme.txt\"): its name leaves the game folder"},
    };
    for (const Case& c : cases) {
        write_file(index_path, c.index);
        Json manifest = good_manifest;
        if (!c.keep_checksum)
            manifest["update_index_checksum"] = QCryptographicHash::hash(c.index, QCryptographicHash::Sha256).toHex().toStdString();
        write_file(manifest_path(), QByteArray::fromStdString(manifest.dump(2)));
        const RunResult checked = run_tool({"check", manifest_path()});
        EXPECT_EQ(checked.exit_code, 1) << c.what;
        EXPECT_TRUE(checked.out.contains(c.expected)) << c.what << "\n" << checked.out.toStdString();
    }

    // One key without the other: the launcher ignores the index, which is worth a warning only.
    Json manifest = good_manifest;
    manifest.erase("update_index_checksum");
    write_file(index_path, good_index);
    write_file(manifest_path(), QByteArray::fromStdString(manifest.dump(2)));
    const RunResult checked = run_tool({"check", manifest_path()});
    EXPECT_EQ(checked.exit_code, 0) << checked.out.toStdString();
    EXPECT_TRUE(checked.out.contains("warning: the manifest names an update index, but update_index_checksum is missing"))
        << checked.out.toStdString();
}

// A file of at least the threshold is written as pieces, each decodable alone from its bytes in the
// archive, and the archive stays one ordinary ZIP: Info-ZIP, bsdtar, the launcher's walk and the
// publisher's check all read it, with the same tree and execute bits.
TEST_F(PublishTest, LargeFilesAreWrittenAsPiecesInAnArchiveEveryReaderTakes)
{
    const QByteArray world = mixed_content(3 << 20, 7);
    write_file(game_ + "/data/world.pak", world);
    const RunResult built = build(out_, {"--index", "--piece-threshold", "300000"});
    ASSERT_EQ(built.exit_code, 0) << built.err.toStdString();
    EXPECT_TRUE(built.out.contains("and its 2 piece lists (*.pieces)")) << built.out.toStdString();

    const Json manifest = read_json(manifest_path());
    const QByteArray body = read_file(out_ + "/vorlan-2.1.0.zip.index.json");
    EXPECT_EQ(Json::parse(body.constData())["index_version"], 2);
    const release::UpdateIndex index =
        release::parse_update_index(body, QString::fromStdString(manifest["update_index_checksum"].get<std::string>()));
    const QByteArray archive = read_file(archive_path());
    for (const release::IndexMember& member : index.members) {
        // level.dat (1.1 MB) and world.pak reach the threshold; the small files stay whole.
        EXPECT_EQ(member.has_pieces(), member.size >= 300000) << member.path.toStdString();
        if (!member.has_pieces())
            continue;
        const QByteArray content = member.path == "data/world.pak" ? world : read_file(game_ + "/" + member.path);
        const QByteArray list_body = read_file(out_ + "/" + release::piece_list_file_name(member.pieces_sha256));
        EXPECT_EQ(list_body.size(), member.pieces_bytes);
        const release::PieceList list = release::parse_piece_list(list_body, member.pieces_sha256, member, archive.size());
        EXPECT_GE(list.pieces.size(), 2u) << member.path.toStdString();
        // The pieces' bytes run from the member's data to its end.
        EXPECT_EQ(list.pieces.front().archive_offset, list.data_offset);
        EXPECT_EQ(list.pieces.back().archive_offset + list.pieces.back().archive_size, member.offset + member.length);
        for (const release::Piece& piece : list.pieces) {
            QByteArray decoded(static_cast<int>(piece.size), '\0');
            ASSERT_TRUE(release::decode_piece(archive.constData() + piece.archive_offset,
                                              static_cast<std::size_t>(piece.archive_size), decoded.data(),
                                              static_cast<std::size_t>(piece.size)))
                << member.path.toStdString() << " at " << piece.offset;
            EXPECT_EQ(decoded, content.mid(static_cast<int>(piece.offset), static_cast<int>(piece.size)));
            EXPECT_EQ(piece.sha256, QCryptographicHash::hash(decoded, QCryptographicHash::Sha256));
        }
        // The member's range alone still reads as the whole member.
        const Decoded whole = decode_range(archive.mid(member.offset, member.length));
        EXPECT_TRUE(whole.clean);
        ASSERT_EQ(whole.members.size(), 1u);
        EXPECT_EQ(whole.members[0].content, content);
    }

    // The launcher's full download extracts it with its own walk.
    CollectingSink sink;
    EXPECT_EQ(release::walk_archive(archive_path(), sink).outcome, release::WalkOutcome::Complete);
    EXPECT_EQ(sink.contents["data/world.pak"], world);
    EXPECT_EQ(sink.contents["data/level.dat"], read_file(game_ + "/data/level.dat"));
    EXPECT_NE(sink.modes["bin/start.sh"] & 0100, 0u);
    EXPECT_EQ(sink.modes["data/world.pak"] & 0111, 0u);

    // Info-ZIP and bsdtar give back the game folder, names, content and execute bits (Linux's
    // programs: under Wine there are none to run).
    if (!running_under_wine()) {
        const auto game = tree_of(game_);
        for (const QStringList& command :
             {QStringList{"unzip", "-q", archive_path(), "-d", temp_.filePath("by-unzip")},
              QStringList{"bsdtar", "-xf", archive_path(), "-C", temp_.filePath("by-bsdtar")}}) {
            QDir().mkpath(command.last());
            EXPECT_EQ(run_program(command.first(), command.mid(1)), 0) << command.first().toStdString();
            EXPECT_EQ(tree_of(command.last()), game) << command.first().toStdString();
        }
        EXPECT_EQ(run_program("unzip", {"-tq", archive_path()}), 0);
    }

    const RunResult checked = run_tool({"check", manifest_path()});
    EXPECT_EQ(checked.exit_code, 0) << checked.out.toStdString();
    EXPECT_TRUE(checked.out.contains("ok: the update index matches the archive: 5 files")) << checked.out.toStdString();
    EXPECT_TRUE(checked.out.contains("ok: every piece of the 2 files written as pieces")) << checked.out.toStdString();

    // --no-pieces writes every file whole, and the index launchers before pieces read.
    const QString whole_out = temp_.filePath("whole");
    ASSERT_EQ(build(whole_out, {"--index", "--no-pieces"}).exit_code, 0);
    EXPECT_EQ(Json::parse(read_file(whole_out + "/vorlan-2.1.0.zip.index.json").constData())["index_version"], 1);
    EXPECT_TRUE(QDir(whole_out).entryList({"*.pieces"}, QDir::Files).isEmpty());
    for (const QStringList& refused : {QStringList{"--piece-threshold", "0"}, QStringList{"--piece-threshold", "4M"},
                                       QStringList{"--piece-threshold", "300000", "--no-pieces"}})
        EXPECT_EQ(build(temp_.filePath("refused"), refused).exit_code, 2) << refused.join(' ').toStdString();
}

// From 65,535 members on, the end record cannot hold the count: the Zip64 end records give it, or
// Info-ZIP refuses the archive.
TEST_F(PublishTest, ArchiveOfSixtyFiveThousandMembersReadsEverywhere)
{
    // Under Wine, making and packing 66,000 files ran past ten minutes in the Windows leg; the end
    // records are written by the same code on both systems.
    if (running_under_wine())
        GTEST_SKIP() << "66,000 files take too long under Wine";
    // Hard links to two files: the fixture costs names, not files (a file system takes some 65,000
    // links to one file).
    write_file(temp_.filePath("one.txt"), "1");
    write_file(temp_.filePath("two.txt"), "2");
    ASSERT_TRUE(QDir().mkpath(game_ + "/many"));
    for (int i = 0; i < 66000; ++i) {
        std::error_code error;
        std::filesystem::create_hard_link(QFile::encodeName(temp_.filePath(i % 2 ? "one.txt" : "two.txt")).toStdString(),
                                          QFile::encodeName(QStringLiteral("%1/many/%2.txt").arg(game_).arg(i)).toStdString(),
                                          error);
        if (error)
            GTEST_SKIP() << "no hard links here: " << error.message();
    }
    const RunResult built = build(out_, {"--index"});
    ASSERT_EQ(built.exit_code, 0) << built.err.toStdString();
    EXPECT_EQ(run_program("unzip", {"-tq", archive_path()}), 0);
    EXPECT_EQ(read_archive(archive_path()).size(), 66000u + 1 + 8);
    const RunResult checked = run_tool({"check", manifest_path()});
    EXPECT_EQ(checked.exit_code, 0) << checked.out.toStdString();
    EXPECT_TRUE(checked.out.contains("ok: the update index matches the archive: 66004 files")) << checked.out.toStdString();
}

// check decodes every piece alone from the archive and names the member and the piece that fails.
TEST_F(PublishTest, CheckVerifiesEveryPieceAgainstTheArchive)
{
    write_file(game_ + "/data/world.pak", mixed_content(3 << 20, 8));
    ASSERT_EQ(build(out_, {"--index", "--piece-threshold", "2000000"}).exit_code, 0);
    const QString index_path = out_ + "/vorlan-2.1.0.zip.index.json";
    const QByteArray good_index = read_file(index_path);
    const QByteArray good_archive = read_file(archive_path());
    const Json good_manifest = read_json(manifest_path());
    const release::UpdateIndex index = release::parse_update_index(
        good_index, QString::fromStdString(good_manifest["update_index_checksum"].get<std::string>()));
    const release::IndexMember& world = index.members[3];
    ASSERT_EQ(world.path, "data/world.pak");
    const QString list_path = out_ + "/" + release::piece_list_file_name(world.pieces_sha256);
    const QByteArray good_list = read_file(list_path);
    const release::PieceList list = release::parse_piece_list(good_list, world.pieces_sha256, world, good_archive.size());
    ASSERT_GE(list.pieces.size(), 3u);
    const release::Piece& second = list.pieces[1];
    const QString second_piece = QStringLiteral("error: update index member \"data/world.pak\": piece 2 of %1 (content bytes %2 to")
                                     .arg(list.pieces.size())
                                     .arg(second.offset);
    const auto sha256 = [](const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); };

    // Each case leaves the files as a publisher might upload them; the checksums that bind them are
    // made to agree again, so that only the pieces tell.
    struct Release {
        QByteArray archive;
        Json index;
        QByteArray list;
        QString list_name;
    };
    struct Case {
        const char* what;
        std::function<void(Release&)> change;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"good", [](Release&) {}, "ok: every piece of the 1 files written as pieces"},
        {"a flipped byte in a piece",
         [&](Release& r) {
             const int at = static_cast<int>(second.archive_offset + second.archive_size / 2);
             r.archive[at] = static_cast<char>(r.archive[at] ^ 0x20);
         },
         second_piece},
        {"the piece list missing", [](Release& r) { r.list_name.clear(); },
         "error: the piece list of \"data/world.pak\" cannot be read"},
        {"a piece whose hash in the list lies",
         [&](Release& r) {
             // The entry's SHA-256 begins 8 bytes into it; entries follow a 24-byte header, 40 bytes each.
             r.list[24 + 40 + 8] = static_cast<char>(r.list[24 + 40 + 8] ^ 1);
             r.list_name = release::piece_list_file_name(sha256(r.list));
             r.index["members"][3]["pieces"] = sha256(r.list).toStdString();
         },
         second_piece + QStringLiteral(" %1, archive bytes %2 to %3) decodes to content whose SHA-256 is not the one its list gives")
                            .arg(second.offset + second.size - 1)
                            .arg(second.archive_offset)
                            .arg(second.archive_offset + second.archive_size - 1)},
        {"a list whose hash is not the one the index names",
         [&](Release& r) {
             r.list[24 + 8] = static_cast<char>(r.list[24 + 8] ^ 1);  // the first piece's hash
         },
         "error: update index member \"data/world.pak\": The piece list of \"data/world.pak\" does not match its checksum"},
    };
    for (const Case& c : cases) {
        Release r{good_archive, Json::parse(good_index.constData()), good_list, release::piece_list_file_name(world.pieces_sha256)};
        c.change(r);
        QFile::remove(list_path);
        if (!r.list_name.isEmpty())
            write_file(out_ + "/" + r.list_name, r.list);
        write_file(archive_path(), r.archive);
        r.index["archive_sha256"] = sha256(r.archive).toStdString();
        const QByteArray index_body = QByteArray::fromStdString(r.index.dump());
        write_file(index_path, index_body);
        Json manifest = good_manifest;
        manifest["update_checksum_sha256"] = sha256(r.archive).toStdString();
        manifest["update_index_checksum"] = sha256(index_body).toStdString();
        write_file(manifest_path(), QByteArray::fromStdString(manifest.dump(2)));
        const RunResult checked = run_tool({"check", manifest_path()});
        EXPECT_TRUE(checked.out.contains(c.expected)) << c.what << "\n" << checked.out.toStdString();
        EXPECT_EQ(checked.exit_code, c.expected.startsWith("ok") ? 0 : 1) << c.what;
        if (!r.list_name.isEmpty())
            QFile::remove(out_ + "/" + r.list_name);
    }
}

TEST_F(PublishTest, ManifestDescribesTheArchive)
{
    ASSERT_EQ(build(out_).exit_code, 0);
    const Json manifest = read_json(manifest_path());
    const QByteArray archive = read_file(archive_path());

    std::vector<std::string> keys;
    for (const auto& item : manifest.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "update_url", "update_checksum_sha256", "update_size_bytes",
                                              "launcher_version", "background_url", "icon", "servers"}));
    EXPECT_EQ(manifest["version"], "2.1.0");
    EXPECT_EQ(manifest["update_url"], "https://cdn.vorlan.test/releases/vorlan-2.1.0.zip");
    EXPECT_EQ(manifest["update_checksum_sha256"],
              QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex().toStdString());
    EXPECT_TRUE(manifest["update_size_bytes"].is_number_integer());
    EXPECT_EQ(manifest["update_size_bytes"].get<qint64>(), archive.size());
    EXPECT_EQ(manifest["launcher_version"], "1.0.1");
    EXPECT_EQ(manifest["background_url"], "https://cdn.vorlan.test/bg.png");
    EXPECT_EQ(manifest["icon"], "https://cdn.vorlan.test/icon.png");
    EXPECT_EQ(manifest["servers"], servers_);
}

TEST_F(PublishTest, MirrorsAreListedInTheOrderGiven)
{
    ASSERT_EQ(build(out_, {"--mirror", "https://b.vorlan.test/vorlan-2.1.0.zip", "--mirror=https://a.vorlan.test/x.zip"})
                  .exit_code,
              0);
    const Json manifest = read_json(manifest_path());
    EXPECT_EQ(manifest["update_mirrors"], Json::array({"https://b.vorlan.test/vorlan-2.1.0.zip", "https://a.vorlan.test/x.zip"}));
    const UpdateRecord record = release::update_record_from(manifest);
    EXPECT_EQ(record.mirrors, QStringList({"https://b.vorlan.test/vorlan-2.1.0.zip", "https://a.vorlan.test/x.zip"}));
}

TEST_F(PublishTest, ArchiveHoldsSortedMembersWithExecuteBitsAndUtf8Names)
{
    ASSERT_EQ(build(out_).exit_code, 0);
    const std::vector<Member> members = read_archive(archive_path());
    std::vector<QString> names;
    std::map<QString, Member> by_name;
    for (const Member& member : members) {
        names.push_back(member.name);
        by_name[member.name] = member;
    }
    EXPECT_EQ(names, (std::vector<QString>{"bin/", "bin/start.sh", "data/", "data/level.dat", "data/readme.txt",
                                           "saves/", UMLAUT_FOLDER + "/", CAFE_FILE}));
    EXPECT_NE(by_name["bin/start.sh"].mode & 0100, 0u);
    EXPECT_EQ(by_name["data/readme.txt"].mode & 0111, 0u);
    EXPECT_EQ(by_name["data/readme.txt"].content, QByteArray("hello\n"));
    EXPECT_EQ(by_name[CAFE_FILE].content, QByteArray("crème\n"));
    EXPECT_EQ(by_name["data/level.dat"].content.size(), 1100000);
    // Members are deflated: 1.1 MB of repeated text packs into far less.
    EXPECT_LT(QFileInfo(archive_path()).size(), 100000);
}

// A game folder on a file system without execute bits (Windows, FAT) still gives players on Linux a
// program they can start: the servers' programs are executable in the archive.
TEST_F(PublishTest, ProgramsTheServersStartAreExecutableWhateverTheFolderSays)
{
    QFile::setPermissions(game_ + "/bin/start.sh", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_EQ(build(out_).exit_code, 0);
    std::map<QString, unsigned> modes;
    for (const Member& member : read_archive(archive_path()))
        modes[member.name] = member.mode;
    EXPECT_EQ(modes["bin/start.sh"] & 0111, 0111u);
    EXPECT_EQ(modes["data/readme.txt"] & 0111, 0u);
}

TEST_F(PublishTest, SameFolderGivesIdenticalArchive)
{
    ASSERT_EQ(build(out_).exit_code, 0);
    const QString second = temp_.filePath("out2");
    ASSERT_EQ(build(second).exit_code, 0);
    EXPECT_EQ(read_file(archive_path()), read_file(second + "/vorlan-2.1.0.zip"));
}

TEST_F(PublishTest, CheckComparesTheArchiveBesideTheManifest)
{
    ASSERT_EQ(build(out_).exit_code, 0);
    const Json good = read_json(manifest_path());
    struct Case {
        const char* what;
        std::function<void(Json&)> change_manifest;
        QByteArray archive_tail;   // appended to the archive
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"size differs", [](Json& m) { m["update_size_bytes"] = m["update_size_bytes"].get<qint64>() + 1; }, {},
         "warning: update_size_bytes is"},
        {"checksum differs", [](Json& m) { m["update_checksum_sha256"] = std::string(64, 'a'); }, {},
         "error: the archive's SHA-256 is"},
        {"archive changed after build", [](Json&) {}, "trailing bytes", "error: the archive's SHA-256 is"},
        {"exe not in the release", [](Json& m) { m["servers"][0]["exe"] = "bin/other.exe"; }, {},
         "error: servers[0] (\"Alpha\"): exe \"bin/other.exe\" is not in the release"},
    };
    const QByteArray archive = read_file(archive_path());
    for (const Case& c : cases) {
        Json manifest = good;
        c.change_manifest(manifest);
        write_file(manifest_path(), QByteArray::fromStdString(manifest.dump(2)));
        write_file(archive_path(), archive + c.archive_tail);
        const RunResult checked = run_tool({"check", manifest_path()});
        EXPECT_TRUE(checked.out.contains(c.expected)) << c.what << "\n" << checked.out.toStdString();
        EXPECT_EQ(checked.exit_code, QByteArray(c.expected).startsWith("error") ? 1 : 0) << c.what;
    }
}

TEST_F(PublishTest, CheckFlagsEachBadManifest)
{
    const Json base = Json::parse(R"({
        "version": "3.0",
        "update_url": "https://cdn.vorlan.test/vorlan-3.0.zip",
        "update_checksum_sha256": "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08",
        "update_size_bytes": 1234,
        "servers": [{"name": "Alpha", "exe": "bin/start.sh", "image_url": "https://cdn.vorlan.test/a.png"}]
    })");
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        const char* expected;
        int exit_code;
    };
    const std::vector<Case> cases = {
        {"valid, upper-case checksum", [](Json&) {}, "result: the launcher would install version \"3.0\"", 0},
        {"no version", [](Json& m) { m.erase("version"); }, "error: version is missing or empty", 1},
        {"empty version", [](Json& m) { m["version"] = ""; }, "error: version is missing or empty", 1},
        {"null version", [](Json& m) { m["version"] = nullptr; }, "error: version is missing or empty", 1},
        // The launcher reads every text field by one rule: a number is its JSON text.
        {"numeric version", [](Json& m) { m["version"] = 3; },
         "note: version is not a JSON string: the launcher reads it as the text \"3\"", 0},
        {"version as an object", [](Json& m) { m["version"] = Json::object(); }, "error: version is a JSON object", 1},
        {"version with a space", [](Json& m) { m["version"] = "3.0 "; }, "error: version \"3.0 \" has white space", 1},
        {"no update_url", [](Json& m) { m.erase("update_url"); }, "error: update_url is missing or empty", 1},
        {"plain http update_url with a checksum", [](Json& m) { m["update_url"] = "http://cdn.vorlan.test/v.zip"; },
         "warning: update_url is plain http", 0},
        {"plain http update_url without a checksum",
         [](Json& m) {
             m["update_url"] = "http://cdn.vorlan.test/v.zip";
             m.erase("update_checksum_sha256");
         },
         "error: update_url is not an HTTPS URL", 1},
        {"ftp update_url", [](Json& m) { m["update_url"] = "ftp://cdn.vorlan.test/v.zip"; },
         "error: update_url is not an HTTPS URL", 1},
        // Windows would open a device under the archive's name: the update there ends in "File Error".
        {"update_url naming a Windows device", [](Json& m) { m["update_url"] = "https://cdn.vorlan.test/nul.zip"; },
         "error: update_url would be downloaded as \"nul.zip\", a name Windows refuses", 1},
        {"short checksum", [](Json& m) { m["update_checksum_sha256"] = "abc123"; },
         "error: update_checksum_sha256 is not 64 hexadecimal digits", 1},
        {"checksum with a space", [](Json& m) { m["update_checksum_sha256"] = std::string(64, 'a') + " "; },
         "error: update_checksum_sha256 is not 64 hexadecimal digits", 1},
        {"checksum not hex", [](Json& m) { m["update_checksum_sha256"] = std::string(64, 'g'); },
         "error: update_checksum_sha256 is not 64 hexadecimal digits", 1},
        {"no checksum", [](Json& m) { m.erase("update_checksum_sha256"); },
         "warning: update_checksum_sha256 is missing", 0},
        // The launcher ignores a size it cannot use and takes Content-Length instead.
        {"size as text", [](Json& m) { m["update_size_bytes"] = "1234"; },
         "warning: update_size_bytes is not a whole number of bytes: \"1234\"", 0},
        {"negative size", [](Json& m) { m["update_size_bytes"] = -1; },
         "warning: update_size_bytes is not a whole number of bytes: -1", 0},
        {"fractional size", [](Json& m) { m["update_size_bytes"] = 12.5; },
         "warning: update_size_bytes is not a whole number of bytes: 12.5", 0},
        {"whole float size", [](Json& m) { m["update_size_bytes"] = 1234.0; }, "ok: update_size_bytes 1234", 0},
        {"server without name", [](Json& m) { m["servers"][0].erase("name"); },
         "warning: servers[0] has no name: its card shows \"Unknown\"", 0},
        {"server without image", [](Json& m) { m["servers"][0].erase("image_url"); },
         "warning: servers[0] (\"Alpha\") has no image_url", 0},
        {"exe climbing out", [](Json& m) { m["servers"][0]["exe"] = "bin/../../../bin/sh"; },
         "error: servers[0] (\"Alpha\"): exe \"bin/../../../bin/sh\" leaves the game directory", 1},
        {"absolute exe", [](Json& m) { m["servers"][0]["exe"] = "/bin/sh"; }, "leaves the game directory", 1},
        {"drive letter exe", [](Json& m) { m["servers"][0]["exe"] = "C:\\Windows\\notepad.exe"; },
         "leaves the game directory", 1},
        {"backslashes climbing out", [](Json& m) { m["servers"][0]["exe"] = "..\\evil.exe"; },
         "leaves the game directory", 1},
        {"servers not an array", [](Json& m) { m["servers"] = "Alpha"; }, "warning: servers is not a JSON array", 0},
        {"server not an object", [](Json& m) { m["servers"] = Json::array({"Alpha"}); },
         "warning: servers[0] has no exe: the launcher starts game.exe", 0},
        {"other launcher version", [](Json& m) { m["launcher_version"] = "9.9"; },
         "warning: launcher_version \"9.9\" differs", 0},
        {"more mirrors than the launcher tries",
         [](Json& m) {
             for (int i = 0; i < 9; ++i)
                 m["update_mirrors"].push_back("https://m" + std::to_string(i) + ".vorlan.test/vorlan-3.0.zip");
         },
         "warning: update_mirrors lists 9 mirrors: the launcher uses only the first 8 of them", 0},
    };
    const QString path = temp_.filePath("manifest.json");
    for (const Case& c : cases) {
        Json manifest = base;
        c.change(manifest);
        write_file(path, QByteArray::fromStdString(manifest.dump(2)));
        const RunResult checked = run_tool({"check", path});
        EXPECT_TRUE(checked.out.contains(c.expected)) << c.what << "\n" << checked.out.toStdString();
        EXPECT_EQ(checked.exit_code, c.exit_code) << c.what << "\n" << checked.out.toStdString();
    }

    for (const QByteArray& body : {QByteArray("not json"), QByteArray(""), QByteArray("[1, 2]")}) {
        write_file(path, body);
        const RunResult checked = run_tool({"check", path});
        EXPECT_EQ(checked.exit_code, 1) << body.toStdString();
        EXPECT_TRUE(checked.out.contains("Invalid data format received.")) << checked.out.toStdString();
    }
}

TEST_F(PublishTest, BadInputGetsAClearErrorAndWritesNothing)
{
    write_file(temp_.filePath("bad_servers.json"), "{\"name\": \"not a list\"}");
    write_file(temp_.filePath("escaping_servers.json"), R"([{"name": "X", "exe": "../x"}])");
    const QString base = "https://cdn.vorlan.test";
    struct Case {
        QStringList args;
        const char* expected;
        int exit_code;
    };
    std::vector<Case> cases = {
        {{}, "no command given", 2},
        {{"pack"}, "unknown command pack", 2},
        {{"build", game_, "--version", "1", "--base-url", base, "--out", out_, "--verbose"}, "unknown option --verbose", 2},
        {{"build", game_, "--base-url", base, "--out", out_}, "build needs --version", 2},
        {{"build", game_, "--version", "1", "--base-url", base, "--out"}, "--out needs a value", 2},
        {{"build", "--version", "1", "--base-url", base, "--out", out_}, "exactly one GAME_DIR", 2},
        {{"build", temp_.filePath("missing"), "--version", "1", "--base-url", base, "--out", out_},
         "does not exist", 1},
        {{"build", temp_.filePath("servers.json"), "--version", "1", "--base-url", base, "--out", out_},
         "is not a folder", 1},
        {{"build", game_, "--version", "1 beta", "--base-url", base, "--out", out_}, "--version \"1 beta\" must be", 1},
        {{"build", game_, "--version", "1", "--base-url", "http://cdn.vorlan.test", "--out", out_},
         "must be an https:// URL", 1},
        {{"build", game_, "--version", "1", "--base-url", base, "--out", out_, "--mirror", "http://mirror.vorlan.test/a.zip"},
         "--mirror \"http://mirror.vorlan.test/a.zip\" must be an https:// URL", 1},
        {{"build", game_, "--version", "1", "--base-url", base, "--out", out_, "--mirror"}, "--mirror needs a value", 2},
        {{"build", game_, "--version", "1", "--base-url", base, "--out", game_ + "/release"},
         "lies inside the game folder", 1},
        {{"build", game_, "--version", "1", "--base-url", base, "--out", out_, "--servers", temp_.filePath("none.json")},
         "cannot read the servers file", 1},
        {{"build", game_, "--version", "1", "--base-url", base, "--out", out_, "--servers", temp_.filePath("bad_servers.json")},
         "must hold a JSON array", 1},
        {{"build", game_, "--version", "1", "--base-url", base, "--out", out_, "--servers",
          temp_.filePath("escaping_servers.json")},
         "leaves the game directory", 1},
        {{"check"}, "check takes exactly one", 2},
        {{"check", temp_.filePath("none.json")}, "cannot read the manifest", 2},
        {{"check", "http://cdn.vorlan.test/launcher_version.json"}, "over HTTPS only", 2},
    };
    if (!permission_locks_ignored()) {
        // Root and Windows folders ignore the lock, so only where it holds.
        const QString locked = temp_.filePath("locked");
        QDir().mkpath(locked);
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
        cases.push_back({{"build", game_, "--version", "1", "--base-url", base, "--out", locked},
                         "cannot write", 1});
    }
    for (const Case& c : cases) {
        const RunResult result = run_tool(c.args);
        const QString all = result.out + result.err;
        EXPECT_EQ(result.exit_code, c.exit_code) << c.args.join(' ').toStdString() << "\n" << all.toStdString();
        EXPECT_TRUE(all.contains(c.expected)) << c.args.join(' ').toStdString() << "\n" << all.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out_)) << c.args.join(' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(game_ + "/release"));
    }
    if (!permission_locks_ignored()) {
        EXPECT_TRUE(QDir(temp_.filePath("locked")).isEmpty());
    }
}

TEST_F(PublishTest, GameFolderWithAnUnpackableEntryIsRefused)
{
    if (!file_system_links_supported())
        GTEST_SKIP() << "this system makes no file-system links here";
    write_file(temp_.filePath("outside.txt"), "x");
    ASSERT_TRUE(QFile::link(temp_.filePath("missing-target"), game_ + "/dangling"));
    const RunResult result = build(out_);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.contains("is a link to something other than a file")) << result.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(archive_path()));
    EXPECT_FALSE(QFileInfo::exists(manifest_path()));
}

TEST_F(PublishTest, CheckDownloadsAndVerifiesThePublishedRelease)
{
    if (!NginxServer::available())
        GTEST_SKIP() << "nginx is not installed";
    NginxServer nginx;
    ScopedEnv env;
    env.set("VORLAN_CA_BUNDLE", nginx.ca_bundle_path());
    write_file(nginx.root_dir() + "/alpha.png", "not really a picture, but served");
    write_file(temp_.filePath("servers.json"),
               QByteArray::fromStdString(
                   Json::array({{{"name", "Alpha"}, {"exe", "bin/start.sh"}, {"image_url", nginx.url("/alpha.png").toStdString()}},
                                {{"name", "Beta"}, {"exe", "bin/start.sh"}, {"image_url", nginx.url("/beta.png").toStdString()}}})
                       .dump()));
    const RunResult built = run_tool({"build", game_, "--version", "2.1.0", "--base-url", nginx.url(""), "--out",
                                      nginx.root_dir(), "--servers", temp_.filePath("servers.json"), "--index",
                                      "--piece-threshold", "500000"});
    ASSERT_EQ(built.exit_code, 0) << built.err.toStdString();
    const QString manifest_url = nginx.url("/launcher_version.json");

    RunResult checked = run_tool({"check", manifest_url});
    EXPECT_EQ(checked.exit_code, 0) << checked.out.toStdString();
    for (const char* line : {"ok: the archive's size matches update_size_bytes",
                             "ok: the archive's SHA-256 matches update_checksum_sha256",
                             "ok: the update index matches the archive: 4 files",
                             "ok: servers[0] (\"Alpha\") image_url fetched",
                             "ok: every piece of the 1 files written as pieces (2 pieces) decodes alone",
                             "warning: servers[1] (\"Beta\") image_url could not be fetched: HTTP 404"}) {
        EXPECT_TRUE(checked.out.contains(line)) << line << "\n" << checked.out.toStdString();
    }

    // A piece list left out of the upload: launchers fetch it beside the index.
    const QStringList lists = QDir(nginx.root_dir()).entryList({"*.pieces"}, QDir::Files);
    ASSERT_EQ(lists.size(), 1);
    const QString list_path = nginx.root_dir() + "/" + lists[0];
    const QByteArray list = read_file(list_path);
    QFile::remove(list_path);
    checked = run_tool({"check", manifest_url});
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_TRUE(checked.out.contains("error: the piece list of \"data/level.dat\" could not be downloaded from " +
                                     nginx.url("/" + lists[0]) + ": HTTP 404"))
        << checked.out.toStdString();
    write_file(list_path, list);

    // The archive on the server no longer matches the manifest.
    const QString served_archive = nginx.root_dir() + "/vorlan-2.1.0.zip";
    write_file(served_archive, read_file(served_archive) + "tampered");
    checked = run_tool({"check", manifest_url});
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_TRUE(checked.out.contains("warning: update_size_bytes is")) << checked.out.toStdString();
    EXPECT_TRUE(checked.out.contains("error: the archive's SHA-256 is")) << checked.out.toStdString();

    QFile::remove(served_archive);
    checked = run_tool({"check", manifest_url});
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_TRUE(checked.out.contains("error: the archive could not be downloaded: HTTP 404")) << checked.out.toStdString();

    checked = run_tool({"check", nginx.url("/missing.json")});
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_TRUE(checked.out.contains("error: the manifest could not be fetched: HTTP 404")) << checked.out.toStdString();
}

TEST_F(PublishTest, KeygenWritesAnOwnerOnlyKeyOnceAndPrintsThePublicKey)
{
    const QString keys = temp_.filePath("keys");
    const RunResult made = run_tool({"keygen", keys});
    ASSERT_EQ(made.exit_code, 0) << made.err.toStdString();
    const QString pem = keys + "/vorlan-release-key.pem";
    const QString public_key = made.out.trimmed();
    EXPECT_EQ(release::parse_release_keys(public_key).keys.size(), 1u) << made.out.toStdString();
    EXPECT_EQ(QString::fromLatin1(read_file(keys + "/vorlan-release-key.pub").trimmed()), public_key);
    const QByteArray key_bytes = read_file(pem);
    EXPECT_TRUE(key_bytes.startsWith("-----BEGIN PRIVATE KEY-----\n")) << "PKCS#8, as openssl genpkey writes it";
    // The private key is never shown.
    EXPECT_FALSE((made.out + made.err).contains("PRIVATE KEY-----"));
    EXPECT_FALSE((made.out + made.err).contains(QString::fromLatin1(key_bytes.split('\n').value(1))));
#ifndef _WIN32
    EXPECT_EQ(QFileInfo(pem).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFile::Permissions());
#endif
    // Never overwritten, not even the public half alone.
    for (const QString& existing : {pem, keys + "/vorlan-release-key.pub"}) {
        const QString other = temp_.filePath("other-keys");
        QDir(other).removeRecursively();
        write_file(other + "/" + QFileInfo(existing).fileName(), "keep me");
        EXPECT_EQ(run_tool({"keygen", other}).exit_code, 2);
        EXPECT_EQ(read_file(other + "/" + QFileInfo(existing).fileName()), "keep me");
        EXPECT_EQ(QDir(other).entryList(QDir::Files).size(), 1);
    }
    EXPECT_EQ(run_tool({"keygen", keys}).exit_code, 2);
    EXPECT_EQ(read_file(pem), key_bytes);
}

TEST_F(PublishTest, SignedBuildAndHandSignedManifestVerifyAsTheLauncherVerifies)
{
    const auto [pem, key] = make_keys();
    const std::vector<QByteArray> trusted = release::parse_release_keys(key).keys;

    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const RunResult built = build(out_, {"--sign", pem, "--expires-in", "30"});
    ASSERT_EQ(built.exit_code, 0) << built.err.toStdString();
    const QByteArray bytes = read_file(manifest_path());
    EXPECT_EQ(release::verify_signature(bytes, read_file(manifest_path() + ".sig"), trusted).refusal, release::Refusal::None);
    const Json manifest = read_json(manifest_path());
    const std::optional<QDateTime> signed_at = release::parse_time(QString::fromStdString(manifest["signed_at"].get<std::string>()));
    ASSERT_TRUE(signed_at);
    EXPECT_GE(*signed_at, before.addSecs(-1));
    EXPECT_EQ(release::parse_time(QString::fromStdString(manifest["expires"].get<std::string>())), signed_at->addDays(30));

    const RunResult checked = run_tool({"check", manifest_path(), "--key", key});
    EXPECT_EQ(checked.exit_code, 0) << checked.out.toStdString();
    EXPECT_TRUE(checked.out.contains("note: signed_at: " + release::time_text(*signed_at))) << checked.out.toStdString();
    EXPECT_TRUE(checked.out.contains("note: expires: ")) << checked.out.toStdString();

    // Edited by hand: the old signature no longer covers it, until it is signed again.
    QByteArray edited = bytes;
    edited.replace("\"2.1.0\"", "\"2.1.1\"");
    write_file(manifest_path(), edited);
    const RunResult stale = run_tool({"check", manifest_path(), "--key", key});
    EXPECT_EQ(stale.exit_code, 1);
    EXPECT_TRUE(stale.out.contains(release::refusal_message(release::Refusal::ChangedBytes))) << stale.out.toStdString();
    const RunResult signed_again = run_tool({"sign", manifest_path(), pem});
    ASSERT_EQ(signed_again.exit_code, 0) << signed_again.err.toStdString();
    EXPECT_FALSE(read_json(manifest_path()).contains("expires")) << "an old expiry is not carried over";
    EXPECT_EQ(read_json(manifest_path())["version"], "2.1.1");
    EXPECT_EQ(run_tool({"check", manifest_path(), "--key", key}).exit_code, 0);

    // Unusable keys change nothing.
    const QByteArray good = read_file(manifest_path());
    write_file(temp_.filePath("not-a-key.pem"), "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    for (const QStringList& args : {QStringList{"sign", manifest_path(), temp_.filePath("not-a-key.pem")},
                                    QStringList{"sign", manifest_path(), temp_.filePath("missing.pem")},
                                    QStringList{"check", manifest_path(), "--key", "abc="}}) {
        EXPECT_EQ(run_tool(args).exit_code, 2) << args.join(' ').toStdString();
        EXPECT_EQ(read_file(manifest_path()), good);
    }
    const QString elsewhere = temp_.filePath("out2");
    EXPECT_EQ(build(elsewhere, {"--sign", temp_.filePath("missing.pem")}).exit_code, 1);
    EXPECT_FALSE(QFileInfo::exists(elsewhere + "/launcher_version.json")) << "the key is read before anything is built";
}

// A signature binds the manifest to the URL players fetch it from, so another channel's signed
// manifest cannot be served in its place: build --sign names it, sign keeps or replaces it, and
// refuses to sign a manifest that names none.
TEST_F(PublishTest, SignedManifestNamesTheUrlItIsPublishedAt)
{
    const auto [pem, key] = make_keys();

    ASSERT_EQ(build(out_, {"--sign", pem}).exit_code, 0);
    EXPECT_EQ(read_json(manifest_path())["manifest_url"], "https://cdn.vorlan.test/releases/launcher_version.json");
    const RunResult checked = run_tool({"check", manifest_path(), "--key", key});
    EXPECT_EQ(checked.exit_code, 0) << checked.out.toStdString();
    EXPECT_TRUE(checked.out.contains("note: manifest_url: https://cdn.vorlan.test/releases/launcher_version.json"))
        << checked.out.toStdString();

    // Re-signed for the beta channel's URL; without the option, sign keeps what the manifest names.
    const QString beta = "https://cdn.vorlan.test/beta/launcher_version.json";
    ASSERT_EQ(run_tool({"sign", manifest_path(), pem, "--manifest-url", beta}).exit_code, 0);
    EXPECT_EQ(read_json(manifest_path())["manifest_url"], beta.toStdString());
    ASSERT_EQ(run_tool({"sign", manifest_path(), pem}).exit_code, 0);
    EXPECT_EQ(read_json(manifest_path())["manifest_url"], beta.toStdString());

    // An unsigned build names no URL: signing it needs one, and nothing is written without it.
    const QString unsigned_out = temp_.filePath("unsigned");
    ASSERT_EQ(build(unsigned_out, {}).exit_code, 0);
    const QString unsigned_manifest = unsigned_out + "/launcher_version.json";
    EXPECT_FALSE(read_json(unsigned_manifest).contains("manifest_url"));
    const QByteArray before = read_file(unsigned_manifest);
    for (const QStringList& args : {QStringList{"sign", unsigned_manifest, pem},
                                    QStringList{"sign", unsigned_manifest, pem, "--manifest-url", "http://cdn.vorlan.test/x.json"},
                                    QStringList{"sign", unsigned_manifest, pem, "--manifest-url"}}) {
        const RunResult refused = run_tool(args);
        EXPECT_EQ(refused.exit_code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(refused.err.contains("--manifest-url")) << refused.err.toStdString();
        EXPECT_EQ(read_file(unsigned_manifest), before);
        EXPECT_FALSE(QFileInfo::exists(unsigned_manifest + ".sig"));
    }
    EXPECT_EQ(build(temp_.filePath("no-key"), {"--manifest-url", beta}).exit_code, 2) << "--manifest-url needs --sign";
}

}  // namespace

TEST_F(PublishTest, LauncherInstallerIsNamedWithItsSizeAndDigestAndCheckedLikeTheArchive)
{
    const QByteArray setup = QByteArray("MZ installer bytes ").repeated(1000);
    write_file(temp_.filePath("dist/vorlan-launcher-1.0.2-setup.exe"), setup);
    const RunResult built =
        build(out_, {"--launcher-installer", "windows-x64=" + temp_.filePath("dist/vorlan-launcher-1.0.2-setup.exe")});
    ASSERT_EQ(built.exit_code, 0) << built.err.toStdString();
    EXPECT_TRUE(built.out.contains("warning: launchers run an installer only from a signed manifest"));
    const Json entry = read_json(manifest_path())["launcher_installers"]["windows-x64"];
    EXPECT_EQ(entry["url"], "https://cdn.vorlan.test/releases/vorlan-launcher-1.0.2-setup.exe");
    EXPECT_EQ(entry["size"], setup.size());
    EXPECT_EQ(entry["sha256"], QCryptographicHash::hash(setup, QCryptographicHash::Sha256).toHex().toStdString());
    EXPECT_EQ(read_file(out_ + "/vorlan-launcher-1.0.2-setup.exe"), setup);

    RunResult checked = run_tool({"check", manifest_path()});
    EXPECT_EQ(checked.exit_code, 0) << checked.out.toStdString();
    EXPECT_TRUE(checked.out.contains("ok: the launcher installer for windows-x64 matches its size and SHA-256"))
        << checked.out.toStdString();
    EXPECT_TRUE(checked.out.contains("note: launchers run these installers only from a manifest signed"));

    QByteArray changed = setup;
    changed[10] = 'X';
    write_file(out_ + "/vorlan-launcher-1.0.2-setup.exe", changed);
    checked = run_tool({"check", manifest_path()});
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_TRUE(checked.out.contains("error: the launcher installer for windows-x64 has SHA-256"))
        << checked.out.toStdString();

    Json manifest = read_json(manifest_path());
    manifest["launcher_installers"]["windows-x64"]["url"] = "http://cdn.vorlan.test/setup.exe";
    write_file(manifest_path(), QByteArray::fromStdString(manifest.dump(2)));
    checked = run_tool({"check", manifest_path()});
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_TRUE(checked.out.contains("error: launcher_installers.windows-x64.url is not an https link: launchers "
                                     "ignore it and open the download page"))
        << checked.out.toStdString();

    for (const QString& bad : {QString("Windows x64=%1").arg(temp_.filePath("dist/vorlan-launcher-1.0.2-setup.exe")),
                               QString("windows-x64=%1").arg(temp_.filePath("dist/missing.exe")),
                               QString("windows-x64")}) {
        const RunResult refused = build(temp_.filePath("refused"), {"--launcher-installer", bad});
        EXPECT_NE(refused.exit_code, 0) << bad.toStdString();
        EXPECT_FALSE(QFileInfo::exists(temp_.filePath("refused/launcher_version.json"))) << bad.toStdString();
    }
}

TEST_F(PublishTest, CheckDownloadsTheLauncherInstallerAsTheLauncherDoes)
{
    if (!NginxServer::available())
        GTEST_SKIP() << "nginx is not installed";
    NginxServer nginx;
    ScopedEnv env;
    env.set("VORLAN_CA_BUNDLE", nginx.ca_bundle_path());
    write_file(temp_.filePath("setup.exe"), QByteArray("installer ").repeated(5000));
    const RunResult built = run_tool({"build", game_, "--version", "2.1.0", "--base-url", nginx.url(""), "--out",
                                      nginx.root_dir(), "--launcher-installer", "windows-x64=" + temp_.filePath("setup.exe")});
    ASSERT_EQ(built.exit_code, 0) << built.err.toStdString();
    RunResult checked = run_tool({"check", nginx.url("/launcher_version.json")});
    EXPECT_EQ(checked.exit_code, 0) << checked.out.toStdString();
    EXPECT_TRUE(checked.out.contains("ok: the launcher installer for windows-x64 matches its size and SHA-256"))
        << checked.out.toStdString();

    write_file(nginx.root_dir() + "/setup.exe", QByteArray("installer ").repeated(5000) + "!");
    checked = run_tool({"check", nginx.url("/launcher_version.json")});
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_TRUE(checked.out.contains("error: the launcher installer for windows-x64 could not be downloaded: the server "
                                     "sends more than the 50000 bytes the manifest gives"))
        << checked.out.toStdString();
}

namespace {

// The next release's update record, as build writes it at the top level of its manifest.
const char* const NEXT_RECORD_KEYS[] = {"version", "update_url", "update_checksum_sha256", "update_size_bytes",
                                        "update_mirrors", "update_index_url", "update_index_checksum"};

std::vector<std::string> keys_of(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

// What a publisher uploads beside the manifest: every file of a build but its manifest.
void copy_release_files(const QString& from, const QString& to)
{
    for (const QString& name : QDir(from).entryList(QDir::Files)) {
        if (name == "launcher_version.json")
            continue;
        QFile::remove(to + "/" + name);
        ASSERT_TRUE(QFile::copy(from + "/" + name, to + "/" + name)) << name.toStdString();
    }
}

class PublishNextTest : public PublishTest {
protected:
    // The release after the fixture's: one file changed, built with its index into its own folder.
    void SetUp() override
    {
        PublishTest::SetUp();
        next_out_ = temp_.filePath("next");
        ASSERT_EQ(build(out_, {"--index"}).exit_code, 0);
        write_file(game_ + "/data/readme.txt", "hello again\n");
        const RunResult built =
            build(next_out_, {"--index", "--mirror", "https://mirror.vorlan.test/vorlan-2.2.0.zip"}, "2.2.0");
        ASSERT_EQ(built.exit_code, 0) << built.err.toStdString();
    }

    QString next_manifest_path() const { return next_out_ + "/launcher_version.json"; }

    RunResult next(const QStringList& extra = {})
    {
        return run_tool(QStringList{"next", manifest_path(), next_manifest_path()} + extra);
    }

    QString next_out_;
};

TEST_F(PublishNextTest, NextNamesTheNextReleaseInTheManifestAndKeepsTheRest)
{
    const auto [pem, key] = make_keys();
    ASSERT_EQ(run_tool({"sign", manifest_path(), pem, "--manifest-url", "https://cdn.vorlan.test/releases/launcher_version.json"})
                  .exit_code,
              0);
    const Json before = read_json(manifest_path());
    const Json built_next = read_json(next_manifest_path());

    // Unsigned: the old signature covered the bytes before, and goes.
    const RunResult named = next({"--preload-after", "2026-12-16T23:59:22Z", "--activate-at", "2026-12-18T13:00:00+01:00"});
    ASSERT_EQ(named.exit_code, 0) << named.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(manifest_path() + ".sig"));
    EXPECT_TRUE(named.out.contains("was signed; that signature no longer matches and was removed: sign the manifest again"))
        << named.out.toStdString();
    EXPECT_TRUE(named.out.contains("vorlan-publish sign " + manifest_path())) << named.out.toStdString();
    Json manifest = read_json(manifest_path());
    std::vector<std::string> expected_keys = keys_of(before);
    expected_keys.push_back("next_release");
    EXPECT_EQ(keys_of(manifest), expected_keys);
    for (const auto& item : before.items())
        EXPECT_EQ(manifest[item.key()], item.value()) << item.key();
    Json expected_next = Json::object();
    for (const char* key : NEXT_RECORD_KEYS)
        expected_next[key] = built_next.at(key);
    expected_next["preload_after"] = "2026-12-16T23:59:22Z";
    expected_next["activate_at"] = "2026-12-18T12:00:00Z";
    EXPECT_EQ(manifest["next_release"].dump(), expected_next.dump()) << "the fields in build's order, the times in UTC";
    EXPECT_EQ(read_file(manifest_path()), QByteArray::fromStdString(manifest.dump(2) + "\n")) << "build's layout";

    // A launcher with keys refuses the unsigned manifest until it is signed again.
    RunResult checked = run_tool({"check", manifest_path(), "--key", key});
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_TRUE(checked.out.contains(release::refusal_message(release::Refusal::NoSignature))) << checked.out.toStdString();

    // An earlier next_release is replaced where it stands; times not given are not kept.
    Json moved = Json::object();
    for (const auto& item : manifest.items()) {
        if (item.key() == "update_url")
            moved["next_release"] = {{"version", "0.9"}, {"preload_after", "2026-01-01T00:00:00Z"}, {"extra", 1}};
        if (item.key() != "next_release")
            moved[item.key()] = item.value();
    }
    write_file(manifest_path(), QByteArray::fromStdString(moved.dump(2)));
    const RunResult signed_now = next({"--sign", pem, "--expires-in", "7"});
    ASSERT_EQ(signed_now.exit_code, 0) << signed_now.err.toStdString();
    manifest = read_json(manifest_path());
    expected_keys = keys_of(moved);
    expected_keys.push_back("expires");  // as sign adds it
    EXPECT_EQ(keys_of(manifest), expected_keys);
    expected_next.erase("preload_after");
    expected_next.erase("activate_at");
    EXPECT_EQ(manifest["next_release"].dump(), expected_next.dump());

    // With the next release's files beside it, check verifies both releases as a launcher with the key.
    copy_release_files(next_out_, out_);
    checked = run_tool({"check", manifest_path(), "--key", key});
    EXPECT_EQ(checked.exit_code, 0) << checked.out.toStdString();
    for (const char* line : {"ok: next_release: version \"2.2.0\": launchers that have the current release pre-load it",
                             "ok: next_release: update_mirrors: https://mirror.vorlan.test/vorlan-2.2.0.zip",
                             "note: next_release: version \"2.2.0\" is pre-loaded at once; no activate_at",
                             "ok: next_release: the archive's SHA-256 matches update_checksum_sha256",
                             "ok: next_release: the update index matches the archive: 4 files",
                             "result: the launcher would install version \"2.1.0\", and pre-load version \"2.2.0\""}) {
        EXPECT_TRUE(checked.out.contains(line)) << line << "\n" << checked.out.toStdString();
    }
}

TEST_F(PublishNextTest, NextRefusesWhatLaunchersCouldNotPreloadAndWritesNothing)
{
    const QString without_index = temp_.filePath("no-index");
    ASSERT_EQ(build(without_index, {}, "2.2.0").exit_code, 0);
    write_file(manifest_path() + ".sig", "kept as it was");
    struct Case {
        const char* what;
        QStringList args;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"next release without an index", {manifest_path(), without_index + "/launcher_version.json"},
         "it names no update index: build it with --index"},
        {"the current release again", {manifest_path(), manifest_path()}, "it names the current version \"2.1.0\""},
        {"time without a zone", {manifest_path(), next_manifest_path(), "--preload-after", "2026-12-16T23:59:22"},
         "--preload-after takes a UTC time with its zone"},
        {"date alone", {manifest_path(), next_manifest_path(), "--activate-at", "2026-12-18"},
         "--activate-at takes a UTC time with its zone"},
        {"no time at all", {manifest_path(), next_manifest_path(), "--activate-at", "tomorrow"}, "takes a UTC time"},
        {"pre-loaded after its day",
         {manifest_path(), next_manifest_path(), "--preload-after", "2026-12-18T12:00:01Z", "--activate-at",
          "2026-12-18T13:00:00+01:00"},
         "--preload-after 2026-12-18T12:00:01Z lies after --activate-at 2026-12-18T12:00:00Z"},
        {"expiry without a key", {manifest_path(), next_manifest_path(), "--expires-in", "7"}, "--expires-in needs --sign"},
        {"unreadable key", {manifest_path(), next_manifest_path(), "--sign", temp_.filePath("missing.pem")},
         "cannot read the private key"},
        {"no next manifest", {manifest_path(), temp_.filePath("missing.json")}, "cannot read the manifest"},
        {"no time after the option", {manifest_path(), next_manifest_path(), "--preload-after"}, "--preload-after needs a value"},
    };
    const QByteArray manifest = read_file(manifest_path());
    for (const Case& c : cases) {
        const RunResult refused = run_tool(QStringList{"next"} + c.args);
        EXPECT_EQ(refused.exit_code, 2) << c.what << "\n" << refused.err.toStdString();
        EXPECT_TRUE(refused.err.contains(c.expected)) << c.what << "\n" << refused.err.toStdString();
        EXPECT_EQ(read_file(manifest_path()), manifest) << c.what;
        EXPECT_EQ(read_file(manifest_path() + ".sig"), "kept as it was") << c.what;
    }
}

TEST_F(PublishNextTest, CheckFailsOnABrokenNextRelease)
{
    ASSERT_EQ(next({"--preload-after", "2026-12-16T23:59:22Z"}).exit_code, 0);
    copy_release_files(next_out_, out_);
    const Json good = read_json(manifest_path());
    const QString index_path = out_ + "/vorlan-2.2.0.zip.index.json";
    const QByteArray good_index = read_file(index_path);
    // An index whose member no longer matches the archive, bound by its own checksum as a build would bind it.
    Json wrong_index = Json::parse(good_index.constData());
    wrong_index["members"][2]["sha256"] = std::string(64, 'c');
    const QByteArray wrong_index_body = QByteArray::fromStdString(wrong_index.dump());
    const std::string wrong_index_checksum =
        QCryptographicHash::hash(wrong_index_body, QCryptographicHash::Sha256).toHex().toStdString();
    struct Case {
        const char* what;
        std::function<void(Json& next)> change;
        QByteArray index;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"archive checksum", [](Json& n) { n["update_checksum_sha256"] = std::string(64, 'a'); }, good_index,
         "error: next_release: the archive's SHA-256 is"},
        {"index changed after build", [](Json&) {}, good_index + " ",
         "error: next_release: the update index cannot be used: The update index does not match its checksum"},
        {"index that does not describe the archive",
         [&wrong_index_checksum](Json& n) { n["update_index_checksum"] = wrong_index_checksum; }, wrong_index_body,
         "error: next_release: update index member \"data/readme.txt\": the index gives SHA-256 cccc"},
        {"no index",
         [](Json& n) {
             n.erase("update_index_url");
             n.erase("update_index_checksum");
         },
         good_index, "error: next_release: launchers do not pre-load it: it names no update index (build it with --index"},
        {"the current version", [](Json& n) { n["version"] = "2.1.0"; }, good_index,
         "error: next_release: launchers do not pre-load it: it names the current version"},
        {"an archive URL by no field rule", [](Json& n) { n["update_url"] = "ftp://cdn.vorlan.test/vorlan-2.2.0.zip"; },
         good_index, "error: next_release: update_url is not an HTTPS URL"},
        {"a mirror by no field rule", [](Json& n) { n["update_mirrors"] = Json::array({42}); }, good_index,
         "error: next_release: update_mirrors"},
        {"time without a zone", [](Json& n) { n["preload_after"] = "2026-12-16T23:59:22"; }, good_index,
         "error: next_release: preload_after \"2026-12-16T23:59:22\" is no UTC time with its zone"},
        {"pre-loaded after its day", [](Json& n) { n["activate_at"] = "2026-12-16T23:59:21Z"; }, good_index,
         "error: next_release: preload_after 2026-12-16T23:59:22Z lies after activate_at 2026-12-16T23:59:21Z"},
        {"not an object", [](Json& n) { n = "2.2.0"; }, good_index, "error: next_release is a JSON string, not an object"},
    };
    for (const Case& c : cases) {
        Json manifest = good;
        c.change(manifest["next_release"]);
        write_file(manifest_path(), QByteArray::fromStdString(manifest.dump(2)));
        write_file(index_path, c.index);
        const RunResult checked = run_tool({"check", manifest_path()});
        EXPECT_EQ(checked.exit_code, 1) << c.what << "\n" << checked.out.toStdString();
        EXPECT_TRUE(checked.out.contains(c.expected)) << c.what << "\n" << checked.out.toStdString();
    }
    // The same next release, whole again, passes.
    write_file(manifest_path(), QByteArray::fromStdString(good.dump(2)));
    write_file(index_path, good_index);
    const RunResult checked = run_tool({"check", manifest_path()});
    EXPECT_EQ(checked.exit_code, 0) << checked.out.toStdString();
}

// Published: the next release's archive, index and mirrors are downloaded as the current release's are.
TEST_F(PublishNextTest, CheckDownloadsTheNextReleaseAndItsMirrors)
{
    if (!NginxServer::available())
        GTEST_SKIP() << "nginx is not installed";
    NginxServer nginx;
    ScopedEnv env;
    env.set("VORLAN_CA_BUNDLE", nginx.ca_bundle_path());
    const QString root = nginx.root_dir();
    const auto publish = [&](const QString& version, const QString& dir, const QStringList& extra) {
        const RunResult built = run_tool(QStringList{"build", game_, "--version", version, "--base-url", nginx.url(""), "--out",
                                                     dir, "--servers", temp_.filePath("servers.json"), "--index"} +
                                         extra);
        ASSERT_EQ(built.exit_code, 0) << built.err.toStdString();
    };
    publish("2.1.0", root, {});
    write_file(game_ + "/data/readme.txt", "hello once more\n");
    const QString next_dir = temp_.filePath("next-published");
    publish("2.2.0", next_dir, {"--mirror", nginx.url("/mirror/vorlan-2.2.0.zip")});
    copy_release_files(next_dir, root);
    QDir().mkpath(root + "/mirror");
    ASSERT_TRUE(QFile::copy(root + "/vorlan-2.2.0.zip", root + "/mirror/vorlan-2.2.0.zip"));
    const QString manifest = root + "/launcher_version.json";
    ASSERT_EQ(run_tool({"next", manifest, next_dir + "/launcher_version.json"}).exit_code, 0);
    const QString url = nginx.url("/launcher_version.json");

    RunResult checked = run_tool({"check", url});
    EXPECT_EQ(checked.exit_code, 0) << checked.out.toStdString();
    for (const char* line : {"ok: next_release: downloaded the archive", "ok: next_release: downloaded the update index",
                             "ok: next_release: the update index matches the archive",
                             "ok: next_release: mirror "}) {
        EXPECT_TRUE(checked.out.contains(line)) << line << "\n" << checked.out.toStdString();
    }

    // A mirror serving another archive fails the check, as the current release's would.
    write_file(root + "/mirror/vorlan-2.2.0.zip", read_file(root + "/vorlan-2.1.0.zip"));
    checked = run_tool({"check", url});
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_TRUE(checked.out.contains("error: next_release: mirror " + nginx.url("/mirror/vorlan-2.2.0.zip")))
        << checked.out.toStdString();

    // The next release's archive not uploaded yet: players' launchers would find nothing to pre-load.
    QFile::remove(root + "/vorlan-2.2.0.zip");
    checked = run_tool({"check", url});
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_TRUE(checked.out.contains("error: next_release: the archive could not be downloaded: HTTP 404"))
        << checked.out.toStdString();
}

}  // namespace
