// The piece lists of the installed release kept in the game folder, and the names of a file being built from pieces.
#pragma once

#include "release/update_index.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// Beside version.txt, a folder "version.pieces" holds the piece lists of the installed release's
// members, each as "<sha256>.pieces" (release::piece_list_file_name). They were checked against
// the index when the launcher fetched them; whoever uses one parses it again against the recorded
// index, so a list changed on disk only costs bytes.
QString recorded_pieces_dir(const QString& game_dir);
// Writes `lists` (by their SHA-256 in hex) and removes every other list there. Failures are logged:
// a list is a convenience, never a reason to fail an update.
void record_piece_lists(const QString& game_dir, const QMap<QString, QByteArray>& lists);
// The recorded list with that SHA-256, at most `max_bytes`; nothing when none is recorded.
std::optional<QByteArray> recorded_piece_list(const QString& game_dir, const QString& sha256_hex, qint64 max_bytes);
// Removes the recorded lists that no member of `index` names.
void keep_piece_lists_of(const QString& game_dir, const release::UpdateIndex& index);
void forget_piece_lists(const QString& game_dir);

// A member built from pieces is written in its own folder under a fixed name derived from its path,
// so that a run cut off midway (a cancel, a crash) leaves pieces that the next run recognises and
// copies instead of fetching. The name is not one of new_temporary_name's, so the clean-up of
// temporary files before each run leaves it for that run; it never counts as installed, since only
// the member's own name does. `previous` is where the next run moves it while it builds anew.
QString kept_build_name(const QString& member_path);
QString previous_build_name(const QString& member_path);
// Removes both names of every member of `index` written as pieces: once a release is in place,
// nothing half built for it is of use.
void remove_kept_builds(const QString& game_dir, const release::UpdateIndex& index);
