// A manifest's next release as launcher and publisher read it: the key's forms, its times, and when it may be pre-loaded.
#include "release/next_release.h"
#include "release/release.h"
#include "release/release_signature.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>

namespace {

const Manifest kNext = Manifest::parse(R"({
    "version": "1.2",
    "update_url": "https://cdn.vorlan.test/vorlan-1.2.zip",
    "update_checksum_sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
    "update_size_bytes": 1234,
    "update_mirrors": ["https://mirror.vorlan.test/vorlan-1.2.zip"],
    "update_index_url": "https://cdn.vorlan.test/vorlan-1.2.zip.index.json",
    "update_index_checksum": "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752"
})");

QDateTime utc(const char* text)
{
    return *release::parse_time(QString::fromLatin1(text));
}

Manifest manifest_with(const Manifest& next)
{
    Manifest manifest = {{"version", "1.1"}, {"update_url", "https://cdn.vorlan.test/vorlan-1.1.zip"}};
    manifest[release::NEXT_RELEASE_KEY] = next;
    return manifest;
}

// kNext with each key of `changes` set to its value (null included).
Manifest next_with(const Manifest& changes)
{
    Manifest next = kNext;
    for (const auto& [key, value] : changes.items())
        next[key] = value;
    return next;
}

Manifest next_without(std::initializer_list<const char*> keys)
{
    Manifest next = kNext;
    for (const char* key : keys)
        next.erase(key);
    return next;
}

TEST(NextRelease, ReadsTheKeyInEachForm)
{
    struct Case {
        const char* label;
        std::optional<Manifest> next;  // none: the manifest has no such key
        bool named;
        std::optional<QDateTime> preload_after;
        std::optional<QDateTime> activate_at;
        const char* ignored;  // a word of the one line the reading leaves, or none
    };
    const Case cases[] = {
        {"absent", std::nullopt, false, {}, {}, nullptr},
        {"null", Manifest(nullptr), false, {}, {}, nullptr},
        {"text", Manifest("1.2"), false, {}, {}, "expected an object, got a JSON string"},
        {"list", Manifest::array({kNext}), false, {}, {}, "expected an object, got a JSON array"},
        {"no times", kNext, true, {}, {}, nullptr},
        {"both times",
         next_with({{"preload_after", "2026-12-16T23:59:22Z"}, {"activate_at", "2026-12-18T12:00:00Z"}}),
         true, utc("2026-12-16T23:59:22Z"), utc("2026-12-18T12:00:00Z"), nullptr},
        {"an offset is taken as the UTC time it names", next_with({{"activate_at", "2026-12-18T13:00:00+01:00"}}), true, {},
         utc("2026-12-18T12:00:00Z"), nullptr},
        {"time without a zone", next_with({{"preload_after", "2026-12-16T23:59:22"}}), true, {}, {}, "no UTC time"},
        {"date alone", next_with({{"activate_at", "2026-12-18"}}), true, {}, {}, "no UTC time"},
        {"time as a number", next_with({{"preload_after", 1797465562}}), true, {}, {}, "no UTC time"},
        {"time as an object", next_with({{"activate_at", Manifest::object()}}), true, {}, {}, "got a JSON object"},
        {"null time", next_with({{"preload_after", nullptr}}), true, {}, {}, nullptr},
        {"a field of the record of a wrong type", next_with({{"version", Manifest::array()}}), true, {}, {},
         "(in next_release)"},
    };
    for (const Case& c : cases) {
        Manifest manifest = {{"version", "1.1"}};
        if (c.next)
            manifest[release::NEXT_RELEASE_KEY] = *c.next;
        QStringList ignored;
        const std::optional<release::NextRelease> next = release::next_release_from(manifest, ignored);
        ASSERT_EQ(next.has_value(), c.named) << c.label;
        if (c.ignored) {
            ASSERT_EQ(ignored.size(), 1) << c.label;
            EXPECT_TRUE(ignored[0].contains(QLatin1String(c.ignored))) << c.label << ": " << ignored[0].toStdString();
        } else {
            EXPECT_TRUE(ignored.isEmpty()) << c.label << ": " << ignored.join('\n').toStdString();
        }
        if (!next)
            continue;
        EXPECT_EQ(next->preload_after, c.preload_after) << c.label;
        EXPECT_EQ(next->activate_at, c.activate_at) << c.label;
    }

    // The record is the current release's own reading, and the release carries it with signed_at.
    Manifest manifest = manifest_with(kNext);
    manifest["signed_at"] = "2026-12-16T20:00:00Z";
    const release::Release read = release::release_from(manifest);
    ASSERT_TRUE(read.next);
    const UpdateRecord expected = release::update_record_from(kNext);
    EXPECT_EQ(read.next->update.version, expected.version);
    EXPECT_EQ(read.next->update.url, expected.url);
    EXPECT_EQ(read.next->update.checksum, expected.checksum);
    EXPECT_EQ(read.next->update.size, expected.size);
    EXPECT_EQ(read.next->update.mirrors, expected.mirrors);
    EXPECT_EQ(read.next->update.index_url, expected.index_url);
    EXPECT_EQ(read.next->update.index_checksum, expected.index_checksum);
    EXPECT_EQ(read.update.version, QStringLiteral("1.1"));
    EXPECT_EQ(read.signed_at, utc("2026-12-16T20:00:00Z"));
}

TEST(NextRelease, IsPreloadedOnlyWithAnArchiveAnIndexAndAnotherVersion)
{
    struct Case {
        const char* label;
        Manifest next;
        std::optional<QString> current;
        const char* refusal;  // empty: pre-loaded
    };
    const Case cases[] = {
        {"whole record", kNext, QStringLiteral("1.1"), ""},
        {"nothing installed yet", kNext, std::nullopt, ""},
        {"without mirrors or size", next_without({"update_mirrors", "update_size_bytes"}), QStringLiteral("1.1"), ""},
        {"no version", next_without({"version"}), QStringLiteral("1.1"), "it names no version"},
        {"empty version", next_with({{"version", ""}}), QStringLiteral("1.1"), "it names no version"},
        {"the current version", kNext, QStringLiteral("1.2"), "it names the current version"},
        {"a number for the current version", next_with({{"version", 2}}), QStringLiteral("2"), "it names the current version"},
        {"no archive", next_without({"update_url"}), QStringLiteral("1.1"), "it names no archive"},
        {"no index", next_without({"update_index_url", "update_index_checksum"}), QStringLiteral("1.1"),
         "it names no update index"},
        {"index without its checksum", next_without({"update_index_checksum"}), QStringLiteral("1.1"),
         "it names no update index"},
        {"checksum without its index", next_without({"update_index_url"}), QStringLiteral("1.1"),
         "it names no update index"},
    };
    for (const Case& c : cases) {
        QStringList ignored;
        const std::optional<release::NextRelease> next = release::next_release_from(manifest_with(c.next), ignored);
        ASSERT_TRUE(next) << c.label;
        EXPECT_EQ(release::preload_refusal(*next, c.current), QString::fromLatin1(c.refusal)) << c.label;
    }
}

TEST(NextRelease, IsDueByTheLaterOfTheClockAndSignedAt)
{
    const char* const after = "2026-12-16T23:59:22Z";
    struct Case {
        const char* label;
        const char* preload_after;  // none: not named
        const char* clock;
        const char* signed_at;      // none: the manifest names none
        bool due;
    };
    const Case cases[] = {
        {"no preload_after: at once", nullptr, "2020-01-01T00:00:00Z", nullptr, true},
        {"clock past it", after, "2026-12-17T00:00:00Z", nullptr, true},
        {"clock on the second", after, after, nullptr, true},
        {"clock a second short", after, "2026-12-16T23:59:21Z", nullptr, false},
        {"clock and signed_at short", after, "2026-12-16T12:00:00Z", "2026-12-16T20:00:00Z", false},
        // A player's clock set back must not hold the pre-load up once the publisher signed after it.
        {"clock behind, signed_at past it", after, "2025-01-01T00:00:00Z", "2026-12-17T06:00:00Z", true},
        {"clock past it, older signed_at", after, "2026-12-17T00:00:00Z", "2026-12-10T00:00:00Z", true},
    };
    for (const Case& c : cases) {
        Manifest next = kNext;
        if (c.preload_after)
            next["preload_after"] = c.preload_after;
        QStringList ignored;
        const std::optional<release::NextRelease> read = release::next_release_from(manifest_with(next), ignored);
        ASSERT_TRUE(read) << c.label;
        const std::optional<QDateTime> signed_at = c.signed_at ? std::optional<QDateTime>(utc(c.signed_at)) : std::nullopt;
        EXPECT_EQ(release::preload_due(*read, utc(c.clock), signed_at), c.due) << c.label;
    }
}

}  // namespace
