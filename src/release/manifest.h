// The manifest as launcher and publisher both read it: one rule for text fields, one for the archive size.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

// The manifest as received, keys in document order.
using Manifest = nlohmann::ordered_json;

// What the manifest says about the current game release. Each field may hold no value.
struct UpdateRecord {
    std::optional<QString> version;
    std::optional<QString> url;
    std::optional<QString> checksum;
    std::optional<qint64> size;
    // The update index (a list of the archive's members with their hashes and byte ranges): its
    // URL and the SHA-256 of its bytes. Either both hold a value or neither does.
    std::optional<QString> index_url;
    std::optional<QString> index_checksum;
    // Further URLs of the same archive, tried in order after `url` when a download from it fails
    // or stalls. Only non-empty text entries; the archive's checksum and size vouch for them all.
    QStringList mirrors;
};

namespace release {

// Bounds on what a manifest may be, whoever serves it: its decoded body and how deep its values nest.
constexpr qint64 MAX_MANIFEST_BYTES = 4 * 1024 * 1024;
constexpr int MAX_MANIFEST_DEPTH = 64;

// Parses a JSON document, refusing nesting beyond `max_depth` levels as the parser reaches it (`what`
// names the document in that error). `keep`, when given, sees every completed object and array below
// the top level with its depth (1 for a value of the top-level object) and the top-level key it lies
// under, and returns false to drop it from the result: a long list is then taken in piece by piece
// instead of held whole. Throws (with a readable what()) on malformed JSON.
using JsonKeep = std::function<bool(int depth, const std::string& top_key, Manifest& value)>;
Manifest parse_bounded_json(const QByteArray& body, int max_depth, const std::string& what, const JsonKeep& keep = {});

// Parses a manifest body: a JSON object, nesting refused beyond MAX_MANIFEST_DEPTH as the parser
// reaches it. Throws (with a readable what()) on anything else.
Manifest parse_manifest(const QByteArray& body);

// How a key of a manifest object reads.
enum class FieldState {
    Absent,     // missing, or JSON null (also when `object` is no object)
    Value,      // usable: `value` holds it
    WrongType,  // present, but of a type the rule does not take: `found` shows it
};

struct TextField {
    FieldState state = FieldState::Absent;
    QString value;
    bool was_string = false;  // false when a number or a boolean was taken as its JSON text
    QString found;            // the JSON type name, for WrongType
};

// Every text field of the manifest, top level and per server: a string is taken as it is; a number
// or a boolean as its JSON text (a publisher writing "version": 2 means "2"); an object or an array
// is no value.
TextField text_field(const Manifest& object, const char* key);
// The text, or nothing when the field reads as Absent or WrongType.
std::optional<QString> text_value(const Manifest& object, const char* key);

struct SizeField {
    FieldState state = FieldState::Absent;
    qint64 value = 0;
    QString found;  // the JSON text, for WrongType
};

// The archive size: a whole number of bytes, 0 included, also when written as a float ("1048576.0",
// "1.5e6"). Negative, fractional or non-numeric values are WrongType.
SizeField size_field(const Manifest& object, const char* key);

struct MirrorList {
    QStringList urls;
    // One line per entry that is not a non-empty text (and for a value that is not a list): what
    // was found, for the launcher's log and the publisher's check.
    QStringList refused;
};

// `update_mirrors`: a JSON list of URLs. Absent or null is an empty list.
MirrorList mirror_list(const Manifest& manifest);

// The update record of a manifest, by the rules above; wrong types give no value and a line in
// `ignored` (the first form logs those lines as warnings).
UpdateRecord update_record_from(const Manifest& manifest);
UpdateRecord update_record_from(const Manifest& manifest, QStringList& ignored);

}  // namespace release
