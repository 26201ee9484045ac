// The record of the newest signing time accepted per manifest URL, which keeps old releases from being replayed.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace release {

// A record file larger than this is damaged.
constexpr qint64 MAX_ACCEPTED_RECORD_BYTES = 1024 * 1024;

// The newest signed_at accepted from `manifest_url`, or nothing. A missing record gives nothing; a
// damaged one (unreadable, not a JSON object of times) also gives nothing and says why in `damage`,
// so that it never blocks a newer signed release. So does an entry that lies in the future of `now`
// (the best known time, see lies_in_future): it would block every real release until that day.
std::optional<QDateTime> newest_accepted(const QString& record_path, const QString& manifest_url, const QDateTime& now,
                                         QString* damage = nullptr);

// Records `signed_at` for `manifest_url` unless a newer time is recorded already (one in the future
// of `now` does not count and is replaced); the file is replaced atomically (its folder created when
// missing). A `signed_at` in the future of `now` is never recorded. Returns an empty text or the failure.
QString record_accepted(const QString& record_path, const QString& manifest_url, const QDateTime& signed_at,
                        const QDateTime& now);

}  // namespace release
