// The update index of the installed release, kept in the game directory for verifying the installation later.
#pragma once

#include <QByteArray>
#include <QString>

// Beside version.txt, named after it: the index of the release that version.txt names. Written,
// before version.txt, when an update completes, and kept until the next completed update replaces
// it, so Verify Files stays at hand after a failed update. While an update record is there (an
// update under way, failed or killed), installed files may differ from it: that is what Verify
// Files finds and repairs.
QString recorded_index_path(const QString& game_dir);
bool has_recorded_index(const QString& game_dir);
// Empty when there is none (or it is beyond any sane size).
QByteArray read_recorded_index(const QString& game_dir);
// Logs a failure and returns false; verifying is a convenience, never a reason to fail the update.
bool record_index(const QString& game_dir, const QByteArray& body);
void forget_recorded_index(const QString& game_dir);
