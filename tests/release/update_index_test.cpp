// The update index: written and read back, every hostile index refused with a readable reason, the manifest's two keys.
#include "core/digest.h"
#include "platform/platform.h"
#include "release/manifest.h"
#include "release/update_index.h"

#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

using release::IndexMember;
using release::UpdateIndex;

// Stands in for the checksum a manifest would state for these bytes.
QString sha256_of(const QByteArray& bytes)
{
    return Digest::of(Digest::Algorithm::Sha256, bytes);
}

UpdateIndex sample_index()
{
    UpdateIndex index;
    index.archive_size = 10000;
    index.archive_sha256 = QString(64, QLatin1Char('a'));
    index.members = {
        {"bin/start.sh", 17, QString(64, QLatin1Char('1')), 0100755, 8, 0, 90, {}, 0},
        {QStringLiteral("Ümlaut/café.txt"), 6, QString(64, QLatin1Char('2')), 0100644, 0, 120, 70, {}, 0},
        {"data/level.dat", 1100000, QString(64, QLatin1Char('3')), 0100644, 8, 190, 4000, {}, 0},
    };
    return index;
}

// Parses `body` as checked against its own checksum; the failure's text, or empty when accepted.
QString refusal(const QByteArray& body)
{
    // Only std::runtime_error counts as a refusal. Another kind of exception escapes and fails the
    // test, so a JSON library error that got through unwrapped would be noticed.
    try {
        release::parse_update_index(body, sha256_of(body));
        return {};
    } catch (const std::runtime_error& failure) {
        return QString::fromStdString(failure.what());
    }
}

TEST(UpdateIndex, WrittenAndReadBack)
{
    const UpdateIndex index = sample_index();
    const QByteArray body = release::serialize_update_index(index);
    // Upper-case digits in the manifest are as good as lower-case ones.
    const UpdateIndex back = release::parse_update_index(body, sha256_of(body).toUpper());
    EXPECT_EQ(back.archive_size, index.archive_size);
    EXPECT_EQ(back.archive_sha256, index.archive_sha256);
    ASSERT_EQ(back.members.size(), index.members.size());
    for (std::size_t i = 0; i < index.members.size(); ++i) {
        const IndexMember& a = index.members[i];
        const IndexMember& b = back.members[i];
        EXPECT_EQ(b.path, a.path);
        EXPECT_EQ(b.size, a.size);
        EXPECT_EQ(b.sha256, a.sha256);
        EXPECT_EQ(b.mode, a.mode);
        EXPECT_EQ(b.method, a.method);
        EXPECT_EQ(b.offset, a.offset);
        EXPECT_EQ(b.length, a.length);
    }
    // One member a line, so that two releases' indexes compare line by line.
    EXPECT_EQ(body.count('\n'), 5 + static_cast<int>(index.members.size()) + 2);
    // Without pieces the index keeps version 1, which launchers from before pieces read.
    EXPECT_TRUE(body.contains("\"index_version\": 1,"));

    UpdateIndex with_pieces = index;
    with_pieces.members[2].pieces_sha256 = QString(64, QLatin1Char('d'));
    with_pieces.members[2].pieces_bytes = 264;
    const QByteArray pieces_body = release::serialize_update_index(with_pieces);
    EXPECT_TRUE(pieces_body.contains("\"index_version\": 2,"));
    const UpdateIndex pieces_back = release::parse_update_index(pieces_body, sha256_of(pieces_body));
    EXPECT_EQ(pieces_back.members[2].pieces_sha256, with_pieces.members[2].pieces_sha256);
    EXPECT_EQ(pieces_back.members[2].pieces_bytes, 264);
    EXPECT_FALSE(pieces_back.members[0].has_pieces());

    UpdateIndex empty;
    empty.archive_size = 22;
    empty.archive_sha256 = QString(64, QLatin1Char('b'));
    const QByteArray empty_body = release::serialize_update_index(empty);
    EXPECT_TRUE(release::parse_update_index(empty_body, sha256_of(empty_body)).members.empty());
}

TEST(UpdateIndex, ChecksumDecidesBeforeAnythingIsRead)
{
    const QByteArray body = release::serialize_update_index(sample_index());
    // The changed body is still a well-formed index with plausible values, so the checksum is the
    // one thing that can give it away.
    QByteArray changed = body;
    changed.replace("\"size\":17", "\"size\":18");
    // Guards the replacement above. If the writer ever put a blank after the colon, nothing would
    // be replaced and the test would no longer try a changed body.
    ASSERT_NE(changed, body);
    // The three expectations are the checksum of the unchanged body, text that is no checksum, and
    // nothing at all. The last two must refuse as well, so a missing checksum never means that the
    // check is skipped.
    for (const QString& expected : {sha256_of(body), QString("not a checksum"), QString()}) {
        try {
            release::parse_update_index(changed, expected);
            // Without this line an accepted body would throw nothing and the test would pass.
            ADD_FAILURE() << "accepted against " << expected.toStdString();
        } catch (const std::runtime_error& failure) {
            EXPECT_TRUE(QString(failure.what()).contains("checksum")) << failure.what();
        }
    }
}

TEST(UpdateIndex, HostileIndexesAreRefusedWithTheirReason)
{
    using Json = nlohmann::ordered_json;
    const QByteArray good = release::serialize_update_index(sample_index());
    const auto edited = [&good](const std::function<void(Json&)>& edit) {
        Json json = Json::parse(good.constData());
        edit(json);
        return QByteArray::fromStdString(json.dump());
    };
    const auto member = [&edited](int i, const char* key, Json value) {
        return edited([=](Json& j) { j["members"][i][key] = value; });
    };
    struct Case {
        const char* what;
        QByteArray body;
        const char* reason;
    };
    const QByteArray deep = "{\"index_version\":1,\"extra\":[[[1]]]," + good.mid(1);
    const QByteArray huge = good.left(good.size() - 2) + QByteArray(release::MAX_UPDATE_INDEX_BYTES, ' ') + "}\n";
    const QList<Case> cases = {
        {"not JSON", good.left(good.size() / 2), "not valid JSON"},
        {"not an object", "[1, 2]", "not a JSON object"},
        {"nested too deep", deep, "nests deeper than 3 levels"},
        {"over the size bound", huge, "larger than"},
        {"another format version", edited([](Json& j) { j["index_version"] = 3; }), "format version 3"},
        {"no format version", edited([](Json& j) { j.erase("index_version"); }), "format version (none)"},
        {"no members", edited([](Json& j) { j.erase("members"); }), "no \"members\" list"},
        {"archive checksum", edited([](Json& j) { j["archive_sha256"] = "abc"; }), "\"archive_sha256\" is not a SHA-256"},
        {"negative archive size", edited([](Json& j) { j["archive_size"] = -1; }), "\"archive_size\" is not a whole number"},
        {"member not an object", edited([](Json& j) { j["members"][1] = 5; }), "lists a number among its members"},
        {"member a list", edited([](Json& j) { j["members"][1] = Json::array(); }), "member 2 is not a JSON object"},
        {"member without a name", edited([](Json& j) { j["members"][1].erase("path"); }), "member 2 has no \"path\" text"},
        {"parent folder", member(1, "path", "../evil.dll"), "(\"../evil.dll\"): its name leaves the game folder"},
        {"parent inside", member(1, "path", "data/../../evil.dll"), "leaves the game folder"},
        {"absolute", member(1, "path", "/etc/cron.d/evil"), "leaves the game folder"},
        {"drive letter", member(1, "path", "C:/Windows/evil.dll"), "leaves the game folder"},
        {"backslash parent", member(1, "path", "..\\evil.dll"), "leaves the game folder"},
        {"UNC", member(1, "path", "\\\\server\\share\\evil.dll"), "leaves the game folder"},
        {"backslash", member(1, "path", "data\\evil.dll"), "not a plain relative file name"},
        {"empty part", member(1, "path", "data//evil.dll"), "not a plain relative file name"},
        {"dot part", member(1, "path", "./evil.dll"), "not a plain relative file name"},
        {"folder", member(1, "path", "data/"), "not a plain relative file name"},
        {"empty name", member(1, "path", ""), "not a plain relative file name"},
        // The whole name shows, escaped, and the reason after it: a NUL never cuts the text short.
        {"NUL in a name", member(1, "path", std::string("data/a\0b.txt", 12)),
         "(\"data/a\\x00b.txt\"): its name is not a plain relative file name"},
        {"same landing", member(2, "path", "bin/start.sh"), "member 3 (\"bin/start.sh\"): another member lands on the same file"},
        {"content hash", member(0, "sha256", "12345"), "\"sha256\" is not a SHA-256"},
        {"negative size", member(0, "size", -17), "\"size\" is not a whole number"},
        {"size as text", member(0, "size", "17"), "\"size\" is not a whole number"},
        {"unknown method", member(0, "method", 99), "compression method 99"},
        {"mode", member(0, "mode", 1 << 20), "is not a Unix mode"},
        {"range past the end", member(2, "length", 9811), "bytes 190 to 10000 lie outside the archive's 10000 bytes"},
        {"offset past the end", member(2, "offset", 20000), "lie outside"},
        {"length overflowing", member(2, "length", 9223372036854775800LL), "lie outside"},
        {"overlap", member(1, "offset", 80), "member 2 (\"Ümlaut/café.txt\"): its bytes 80 to 149 overlap or precede member 1's bytes 0 to 89"},
        {"out of order", member(0, "offset", 500), "overlap or precede"},
        {"stored member larger than its range", member(1, "size", 60), "too short for its header and 60 bytes of content"},
        {"range shorter than a header", member(0, "length", 20), "too short"},
        {"stored size beyond any range", edited([](Json& j) { j["members"][1]["size"] = 9223372036854775800LL; }), "too short"},
        // Pieces: only in version 2, only for a deflated member with content, a list of a size its member allows.
        {"pieces in version 1",
         edited([](Json& j) {
             j["members"][2]["pieces"] = std::string(64, 'c');
             j["members"][2]["pieces_bytes"] = 64;
         }),
         "format version 1, which has no pieces"},
        {"pieces of a stored member",
         edited([](Json& j) {
             j["index_version"] = 2;
             j["members"][1]["pieces"] = std::string(64, 'c');
             j["members"][1]["pieces_bytes"] = 64;
         }),
         "member 2 (\"Ümlaut/café.txt\"): only a deflated member with content can have pieces"},
        {"a piece list too long for its member",
         edited([](Json& j) {
             j["index_version"] = 2;
             j["members"][2]["pieces"] = std::string(64, 'c');
             j["members"][2]["pieces_bytes"] = 1 << 30;
         }),
         "its piece list of 1073741824 bytes is longer than a list for 1100000 bytes can be"},
        {"pieces without a checksum",
         edited([](Json& j) {
             j["index_version"] = 2;
             j["members"][2]["pieces"] = "list.bin";
             j["members"][2]["pieces_bytes"] = 64;
         }),
         "\"pieces\" is not a SHA-256"},
    };
    for (const Case& c : cases) {
        const QString reason = refusal(c.body);
        EXPECT_TRUE(reason.contains(QString::fromUtf8(c.reason))) << c.what << ": " << reason.toStdString();
    }
    EXPECT_EQ(refusal(good), QString());
}

TEST(UpdateIndex, WindowsRulesGiveEachNameItsLanding)
{
    UpdateIndex index = sample_index();
    // The two names differ in case alone.
    index.members[1].path = "data/Readme.TXT";
    index.members[2].path = "data/readme.txt";
    const QString reason = refusal(release::serialize_update_index(index));
    // Windows folds case, so both would be one file there; elsewhere they are two.
    EXPECT_EQ(reason.contains("lands on the same file"), platform::is_windows) << reason.toStdString();

    index = sample_index();
    // A reserved name is no ground for refusal in an index, because the member can land under
    // another name.
    index.members[1].path = "data/CON.txt";
    EXPECT_EQ(refusal(release::serialize_update_index(index)), QString()) << "renamed on Windows, kept elsewhere";
}

TEST(ManifestIndexKeys, BothOrNeither)
{
    struct Case {
        const char* manifest;
        std::optional<QString> url;
        std::optional<QString> checksum;
        bool warns;
    };
    const std::optional<QString> none;
    // Null in both keys counts as absent and stays silent. One key alone, an empty address or a
    // list in place of text makes half a pair: both values are dropped and a warning is logged.
    const QList<Case> cases = {
        {R"({"version": "1"})", none, none, false},
        {R"({"version": "1", "update_index_url": "https://h/i.json", "update_index_checksum": "ab"})",
         QString("https://h/i.json"), QString("ab"), false},
        {R"({"version": "1", "update_index_url": "https://h/i.json"})", none, none, true},
        {R"({"version": "1", "update_index_checksum": "ab", "update_index_url": ""})", none, none, true},
        {R"({"version": "1", "update_index_checksum": null, "update_index_url": null})", none, none, false},
        {R"({"version": "1", "update_index_checksum": ["ab"], "update_index_url": "https://h/i.json"})", none, none, true},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps one case's warning from counting for the next.
        LogCapture log;
        const UpdateRecord record = release::update_record_from(Manifest::parse(c.manifest));
        EXPECT_EQ(record.index_url, c.url) << c.manifest;
        EXPECT_EQ(record.index_checksum, c.checksum) << c.manifest;
        EXPECT_EQ(!log.messages_starting_with("WARNING: Ignoring the update index").isEmpty(), c.warns) << c.manifest;
        // A bad pair costs only the index; the rest of the manifest is still read.
        EXPECT_EQ(record.version, QString("1"));
    }
}

}  // namespace
