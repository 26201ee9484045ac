// The update index's JSON form and the checks that make an index from anywhere safe to act on.
#include "release/update_index.h"

#include "core/digest.h"
#include "platform/platform.h"
#include "release/manifest.h"
#include "release/names.h"
#include "release/pieces.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include <stdexcept>
#include <string>

namespace release {

namespace {

const char* const MEMBERS_KEY = "members";

[[noreturn]] void refuse(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

// A whole number of at least 0 under `key`; `where` opens the message.
qint64 whole_number(const Manifest& object, const char* key, const QString& where)
{
    const SizeField field = size_field(object, key);
    if (field.state == FieldState::Absent)
        refuse(QStringLiteral("%1 has no \"%2\"").arg(where, key));
    if (field.state == FieldState::WrongType)
        refuse(QStringLiteral("%1: \"%2\" is not a whole number of at least 0: %3").arg(where, key, field.found));
    return field.value;
}

QString sha256_text(const Manifest& object, const char* key, const QString& where)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string() || !is_sha256_hex(QString::fromStdString(found->get<std::string>())))
        refuse(QStringLiteral("%1: \"%2\" is not a SHA-256 (64 hexadecimal digits)").arg(where, key));
    return QString::fromStdString(found->get<std::string>()).toLower();
}

// Members are counted from 1 in messages, as a person counts the lines of the list.
QString member_label(std::size_t index, const QString& path)
{
    return QStringLiteral("Update index member %1 (\"%2\")").arg(index + 1).arg(escaped_name(path));
}

// Whether a name reaches outside the folder it is extracted into: absolute, a drive or a "..".
bool climbs_out(const QString& path)
{
    QString name = path;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    return name.startsWith(QLatin1Char('/')) || drive.match(name).hasMatch()
           || name.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

// An index names each file exactly where it lands: anything the extraction would have to mend
// (a "..", an absolute name, empty or "." parts, backslashes) is refused rather than guessed at.
void check_name(const QString& path, const QString& where)
{
    const QStringList components = member_components(path, false);
    if (climbs_out(path))
        refuse(QStringLiteral("%1: its name leaves the game folder").arg(where));
    if (components.isEmpty() || !lands_where_named(path, components) || path.endsWith(QLatin1Char('/')))
        refuse(QStringLiteral("%1: its name is not a plain relative file name (folder names joined by \"/\", no "
                              "empty or \".\" parts)")
                   .arg(where));
    if (member_components(path, platform::is_windows).isEmpty())
        refuse(QStringLiteral("%1: its name has no place in the game folder on this system").arg(where));
}

IndexMember member_from(const Manifest& object, std::size_t index)
{
    if (!object.is_object())
        refuse(QStringLiteral("Update index member %1 is not a JSON object").arg(index + 1));
    const auto path = object.find("path");
    if (path == object.end() || !path->is_string())
        refuse(QStringLiteral("Update index member %1 has no \"path\" text").arg(index + 1));

    IndexMember member;
    member.path = QString::fromStdString(path->get<std::string>());
    const QString where = member_label(index, member.path);
    check_name(member.path, where);
    member.size = whole_number(object, "size", where);
    member.sha256 = sha256_text(object, "sha256", where);
    const qint64 mode = whole_number(object, "mode", where);
    if (mode > 0177777)
        refuse(QStringLiteral("%1: \"mode\" %2 is not a Unix mode").arg(where).arg(mode));
    member.mode = static_cast<quint32>(mode);
    const qint64 method = whole_number(object, "method", where);
    if (method > 0xFFFF || !is_accepted_method(static_cast<int>(method)))
        refuse(QStringLiteral("%1: compression method %2 is not one the launcher extracts").arg(where).arg(method));
    member.method = static_cast<int>(method);
    member.offset = whole_number(object, "offset", where);
    member.length = whole_number(object, "length", where);
    if (object.contains("pieces")) {
        member.pieces_sha256 = sha256_text(object, "pieces", where);
        member.pieces_bytes = whole_number(object, "pieces_bytes", where);
        if (member.method != 8 || member.size == 0)
            refuse(QStringLiteral("%1: only a deflated member with content can have pieces").arg(where));
        if (member.pieces_bytes > max_piece_list_bytes(member.size))
            refuse(QStringLiteral("%1: its piece list of %2 bytes is longer than a list for %3 bytes can be")
                       .arg(where)
                       .arg(member.pieces_bytes)
                       .arg(member.size));
    }

    // The range holds at least the 30 fixed bytes of the local header and the name (one byte or
    // more a character, however it is encoded); a stored member holds its content besides.
    const qint64 header = 30 + member.path.size();
    const qint64 stored = member.method == 0 ? member.size : 0;
    if (member.length < header || member.length - header < stored)
        refuse(QStringLiteral("%1: its byte range of %2 bytes is too short for its header and %3 bytes of content")
                   .arg(where)
                   .arg(member.length)
                   .arg(member.size));
    return member;
}

QString range_text(const IndexMember& member)
{
    return QStringLiteral("bytes %1 to %2").arg(member.offset).arg(member.offset + member.length - 1);
}

// Ranges lie inside the archive and follow each other without overlap, in archive order; no two
// members land on the same file, which would make every later check find one of them damaged.
void check_members(const UpdateIndex& index)
{
    QSet<QString> landings;
    for (std::size_t i = 0; i < index.members.size(); ++i) {
        const IndexMember& member = index.members[i];
        const QString where = member_label(i, member.path);
        if (member.offset > index.archive_size || member.length > index.archive_size - member.offset)
            refuse(QStringLiteral("%1: its %2 lie outside the archive's %3 bytes")
                       .arg(where, range_text(member))
                       .arg(index.archive_size));
        if (i > 0) {
            const IndexMember& before = index.members[i - 1];
            if (member.offset < before.offset + before.length)
                refuse(QStringLiteral("%1: its %2 overlap or precede member %3's %4")
                           .arg(where, range_text(member))
                           .arg(i)
                           .arg(range_text(before)));
        }
        QString landing = member_components(member.path, platform::is_windows).join(QLatin1Char('/'));
        if (platform::is_windows)
            landing = landing.toLower();
        if (landings.contains(landing))
            refuse(QStringLiteral("%1: another member lands on the same file").arg(where));
        landings.insert(landing);
    }
}

}  // namespace

bool is_accepted_method(int method)
{
    return method == 0 || method == 8 || method == 12 || method == 14;
}

bool is_sha256_hex(const QString& text)
{
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-fA-F]{64}$"));
    return hex64.match(text).hasMatch();
}

UpdateIndex parse_update_index(const QByteArray& body, const QString& expected_sha256)
{
    if (body.size() > MAX_UPDATE_INDEX_BYTES)
        refuse(QStringLiteral("The update index is larger than %1 bytes").arg(MAX_UPDATE_INDEX_BYTES));
    if (!is_sha256_hex(expected_sha256))
        refuse(QStringLiteral("The update index's checksum \"%1\" is not a SHA-256 (64 hexadecimal digits)")
                   .arg(expected_sha256));
    const QString actual = Digest::of(Digest::Algorithm::Sha256, body);
    if (actual != expected_sha256.toLower())
        refuse(QStringLiteral("The update index does not match its checksum: its SHA-256 is %1, the manifest says %2")
                   .arg(actual, expected_sha256));

    // Members are taken one by one as the parser completes them, so a long index is never held
    // twice (once as JSON, once as members).
    UpdateIndex index;
    const JsonKeep take_member = [&index](int depth, const std::string& top_key, Manifest& value) {
        if (depth != 2 || top_key != MEMBERS_KEY)
            return true;
        index.members.push_back(member_from(value, index.members.size()));
        return false;
    };
    Manifest document;
    try {
        document = parse_bounded_json(body, MAX_UPDATE_INDEX_DEPTH, "the update index", take_member);
    } catch (const nlohmann::json::exception& failure) {
        refuse(QStringLiteral("The update index is not valid JSON: %1").arg(QString::fromUtf8(failure.what())));
    }
    if (!document.is_object())
        refuse(QStringLiteral("The update index is not a JSON object"));

    const QString top = QStringLiteral("The update index");
    const SizeField version = size_field(document, "index_version");
    if (version.state != FieldState::Value
        || (version.value != UPDATE_INDEX_VERSION && version.value != UPDATE_INDEX_VERSION_WITHOUT_PIECES))
        refuse(QStringLiteral("The update index has format version %1; this launcher reads versions %2 and %3")
                   .arg(version.state == FieldState::Value ? QString::number(version.value) : QStringLiteral("(none)"))
                   .arg(UPDATE_INDEX_VERSION_WITHOUT_PIECES)
                   .arg(UPDATE_INDEX_VERSION));
    index.archive_size = whole_number(document, "archive_size", top);
    index.archive_sha256 = sha256_text(document, "archive_sha256", top);
    const auto members = document.find(MEMBERS_KEY);
    if (members == document.end() || !members->is_array())
        refuse(QStringLiteral("The update index has no \"members\" list"));
    // Every object was taken out of the list as it was read; what stays are values of other types.
    if (!members->empty())
        refuse(QStringLiteral("The update index lists a %1 among its members, where only objects belong")
                   .arg(QString::fromLatin1(members->front().type_name())));
    if (version.value == UPDATE_INDEX_VERSION_WITHOUT_PIECES
        && std::any_of(index.members.begin(), index.members.end(), [](const IndexMember& m) { return m.has_pieces(); }))
        refuse(QStringLiteral("The update index has format version 1, which has no pieces, yet names some"));
    check_members(index);
    return index;
}

QByteArray serialize_update_index(const UpdateIndex& index)
{
    const bool pieces =
        std::any_of(index.members.begin(), index.members.end(), [](const IndexMember& m) { return m.has_pieces(); });
    QByteArray text = "{\n";
    text += "  \"index_version\": "
            + QByteArray::number(pieces ? UPDATE_INDEX_VERSION : UPDATE_INDEX_VERSION_WITHOUT_PIECES) + ",\n";
    text += "  \"archive_size\": " + QByteArray::number(index.archive_size) + ",\n";
    text += "  \"archive_sha256\": \"" + index.archive_sha256.toLatin1() + "\",\n";
    text += "  \"" + QByteArray(MEMBERS_KEY) + "\": [";
    for (std::size_t i = 0; i < index.members.size(); ++i) {
        const IndexMember& member = index.members[i];
        Manifest line = Manifest::object();
        line["path"] = member.path.toStdString();
        line["size"] = member.size;
        line["sha256"] = member.sha256.toStdString();
        line["mode"] = member.mode;
        line["method"] = member.method;
        line["offset"] = member.offset;
        line["length"] = member.length;
        if (member.has_pieces()) {
            line["pieces"] = member.pieces_sha256.toStdString();
            line["pieces_bytes"] = member.pieces_bytes;
        }
        text += i == 0 ? "\n    " : ",\n    ";
        text += QByteArray::fromStdString(line.dump(-1, ' ', true));
    }
    text += index.members.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return text;
}

QString update_index_file_name(const QString& archive_file_name)
{
    return archive_file_name + QStringLiteral(".index.json");
}

}  // namespace release
