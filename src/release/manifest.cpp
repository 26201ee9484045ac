// The manifest's field rules: text fields, the archive size, the update record.
#include "release/manifest.h"

#include "core/logging.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace release {

namespace {

// The key's value, or null when `object` is no object or the key is missing or JSON null.
const Manifest* present_value(const Manifest& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    // The pointer leads into `object` itself, so it holds only while that object lives and is not
    // modified.
    return &*found;
}

}  // namespace

// The parse itself is iterative, but the writer and every later copy recurse once per level, so
// depth is refused as the parser reaches it.
Manifest parse_bounded_json(const QByteArray& body, int max_depth, const std::string& what, const JsonKeep& keep)
{
    using Event = nlohmann::json::parse_event_t;
    // Holds the latest key of the top-level object. The callback captures it by reference, so a
    // container that completes later can be reported under the key it belongs to.
    std::string top_key;
    const Manifest::parser_callback_t callback = [&](int depth, Event event, Manifest& parsed) {
        // At a start event the depth counts the containers already open, so the outermost one has
        // depth 0. With max_depth 2, {"a":[1]} passes, while the inner array of {"a":[[1]]} starts
        // at depth 2 and throws. Throwing here stops the parse before the deeper value is built.
        if ((event == Event::object_start || event == Event::array_start) && depth >= max_depth)
            throw std::runtime_error(what + " nests deeper than " + std::to_string(max_depth) + " levels");
        if (event == Event::key && depth == 1)
            top_key = parsed.get<std::string>();
        // End events come from the inside out, so `keep` sees a nested container before the one
        // around it. Depth 0 is the document itself, which is never offered and so cannot be
        // dropped. Plain values such as strings and numbers are not offered either.
        if (keep && (event == Event::object_end || event == Event::array_end) && depth >= 1)
            return keep(depth, top_key, parsed);
        return true;
    };
    return Manifest::parse(body.constBegin(), body.constEnd(), callback);
}

Manifest parse_manifest(const QByteArray& body)
{
    Manifest manifest = parse_bounded_json(body, MAX_MANIFEST_DEPTH, "manifest");
    // Valid JSON may also be a list or a single value; "[]" parses and is refused here with "got
    // array".
    if (!manifest.is_object())
        throw std::runtime_error(std::string("expected a JSON object at the top level, got ") + manifest.type_name());
    return manifest;
}

TextField text_field(const Manifest& object, const char* key)
{
    TextField field;
    const Manifest* found = present_value(object, key);
    if (found == nullptr)
        return field;
    if (found->is_string()) {
        field.state = FieldState::Value;
        field.value = QString::fromStdString(found->get<std::string>());
        field.was_string = true;
    } else if (found->is_number() || found->is_boolean()) {
        field.state = FieldState::Value;
        // The text is written anew from the parsed number, not copied from the document: 2 gives
        // "2", but an unquoted 1.10 gives "1.1". A version with a trailing zero therefore has to
        // be a JSON string.
        field.value = QString::fromStdString(found->dump());
    } else {
        // Only objects and arrays get here from a parsed document, since present_value has already
        // turned null into Absent.
        field.state = FieldState::WrongType;
        field.found = QString::fromLatin1(found->type_name());
    }
    return field;
}

std::optional<QString> text_value(const Manifest& object, const char* key)
{
    const TextField field = text_field(object, key);
    if (field.state != FieldState::Value)
        return std::nullopt;
    return field.value;
}

SizeField size_field(const Manifest& object, const char* key)
{
    SizeField field;
    const Manifest* found = present_value(object, key);
    if (found == nullptr)
        return field;
    // Set in advance for the branches below, each of which returns once it has a usable number.
    // Whatever falls out of them ends as WrongType at the bottom.
    field.state = FieldState::Value;
    // This test has to come before is_number_integer, which is also true for unsigned numbers. The
    // parser stores whole numbers without a minus sign as unsigned.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        // A count above 9223372036854775807 would turn negative in a qint64, so it falls through
        // to WrongType.
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            field.value = static_cast<qint64>(value);
            return field;
        }
    } else if (found->is_number_integer()) {
        const auto value = found->get<std::int64_t>();
        if (value >= 0) {
            field.value = static_cast<qint64>(value);
            return field;
        }
    } else if (found->is_number_float()) {
        // Some JSON writers emit every number as a float; a whole value counts.
        const double value = found->get<double>();
        // The limit lies just under 2^63 (about 9.223e18), so the cast cannot overflow. 1.5e6
        // gives 1500000, while 1048576.5 differs from its floor and is refused.
        if (value >= 0 && value < 9.2e18 && std::floor(value) == value) {
            field.value = static_cast<qint64>(value);
            return field;
        }
    }
    field.state = FieldState::WrongType;
    // The JSON text keeps the quotes of a string, so a size written as "12" is reported as "12" in
    // quotes and can be told from the number 12.
    field.found = QString::fromStdString(found->dump());
    return field;
}

namespace {

std::optional<QString> noted_text(const Manifest& manifest, const char* key, QStringList& ignored)
{
    const TextField field = text_field(manifest, key);
    // Only a wrong type leaves a line; an absent or null key gives no value silently, as every
    // field of the record is optional.
    if (field.state == FieldState::WrongType)
        ignored << QString("Ignoring manifest key '%1': expected text, got a JSON %2").arg(key, field.found);
    if (field.state != FieldState::Value)
        return std::nullopt;
    return field.value;
}

}  // namespace

MirrorList mirror_list(const Manifest& manifest)
{
    MirrorList list;
    const Manifest* found = present_value(manifest, "update_mirrors");
    if (found == nullptr)
        return list;
    if (!found->is_array()) {
        list.refused << QStringLiteral("update_mirrors is a JSON %1, not a list of URLs").arg(QLatin1String(found->type_name()));
        return list;
    }
    for (std::size_t i = 0; i < found->size(); ++i) {
        const Manifest& entry = (*found)[i];
        // Unlike text_field, this takes no numbers or booleans as text. Accepted entries keep
        // their order, which is the order in which they are tried, and repeated ones stay.
        if (entry.is_string() && !entry.get<std::string>().empty())
            list.urls << QString::fromStdString(entry.get<std::string>());
        else
            list.refused << QStringLiteral("update_mirrors[%1] is not a URL: %2").arg(i).arg(QString::fromStdString(entry.dump()));
    }
    return list;
}

UpdateRecord update_record_from(const Manifest& manifest)
{
    QStringList ignored;
    // The lines are collected first and logged here, so a caller that wants to handle them itself
    // can use the other form without anything reaching the log.
    const UpdateRecord record = update_record_from(manifest, ignored);
    for (const QString& line : ignored)
        LOG_WARNING(line);
    return record;
}

UpdateRecord update_record_from(const Manifest& manifest, QStringList& ignored)
{
    UpdateRecord record;
    record.version = noted_text(manifest, "version", ignored);
    record.url = noted_text(manifest, "update_url", ignored);
    record.checksum = noted_text(manifest, "update_checksum_sha256", ignored);
    const SizeField size = size_field(manifest, "update_size_bytes");
    // A size of the wrong type costs only the size: the line is noted and the remaining fields are
    // still read.
    if (size.state == FieldState::WrongType)
        ignored << QString("Ignoring manifest key 'update_size_bytes': expected a byte count, got %1").arg(size.found);
    if (size.state == FieldState::Value)
        record.size = size.value;

    const MirrorList mirrors = mirror_list(manifest);
    for (const QString& refused : mirrors.refused)
        ignored << QStringLiteral("Ignoring %1").arg(refused);
    record.mirrors = mirrors.urls;

    // The index is only as trusted as its checksum, so one without the other is not used.
    const std::optional<QString> index_url = noted_text(manifest, "update_index_url", ignored);
    const std::optional<QString> index_checksum = noted_text(manifest, "update_index_checksum", ignored);
    // An empty text counts as not given, so an index URL beside an empty checksum is dropped like
    // one with no checksum at all.
    const bool has_url = index_url && !index_url->isEmpty();
    const bool has_checksum = index_checksum && !index_checksum->isEmpty();
    if (has_url && has_checksum) {
        record.index_url = index_url;
        record.index_checksum = index_checksum;
    } else if (has_url || has_checksum) {
        // Exactly one of the two is present here, so has_url alone decides the order of the names.
        // With only a checksum the line reads "gives 'update_index_checksum' without
        // 'update_index_url'". When both are missing, nothing is noted.
        ignored << QString("Ignoring the update index: the manifest gives '%1' without '%2'")
                       .arg(has_url ? "update_index_url" : "update_index_checksum",
                            has_url ? "update_index_checksum" : "update_index_url");
    }
    return record;
}

}  // namespace release
