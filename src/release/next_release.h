// The next release a manifest may name ahead of its day, so launchers can pre-load it, and when that may start.
#pragma once

#include "release/manifest.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace release {

// The manifest's key for the next release: an object with the current release's own fields
// (version, update_url, update_checksum_sha256, update_size_bytes, update_mirrors,
// update_index_url, update_index_checksum) and the two times below.
constexpr const char* NEXT_RELEASE_KEY = "next_release";

struct NextRelease {
    // The next release's version, archive, mirrors and index, read by the current release's rules.
    UpdateRecord update;
    // From when launchers may fetch it (UTC); none: at once.
    std::optional<QDateTime> preload_after;
    // When the publisher means it to go live (UTC). Shown to players only: the release is live
    // when a manifest names it as the current one.
    std::optional<QDateTime> activate_at;
};

// The manifest's next release; nothing when it names none (absent or null). A value that is not an
// object, and times that are no UTC time, give a line in `ignored` and no value.
std::optional<NextRelease> next_release_from(const Manifest& manifest, QStringList& ignored);

// Why a next release cannot be pre-loaded (an empty text: it can): it names no version, the
// current version (`current`), or no archive with an update index to fetch the changes by.
QString preload_refusal(const NextRelease& next, const std::optional<QString>& current);

// True when pre-loading may start: preload_after has come by the later of the reader's clock and
// the manifest's signed_at (a player's clock set back must not hold the pre-load up).
bool preload_due(const NextRelease& next, const QDateTime& clock, const std::optional<QDateTime>& signed_at);

}  // namespace release
