// The update index of the installed release, kept in the game directory for verifying the installation later.
#pragma once

#include <QByteArray>
#include <QString>

// Beside version.txt, named after it: the index of the release that version.txt names. It is
// removed when an update starts and written, before version.txt, when one completes, so an index
// in place always describes the files an update finished installing.
QString recorded_index_path(const QString& game_dir);
bool has_recorded_index(const QString& game_dir);
// Empty when there is none (or it is beyond any sane size).
QByteArray read_recorded_index(const QString& game_dir);
// Logs a failure; verifying is a convenience, never a reason to fail the update.
void record_index(const QString& game_dir, const QByteArray& body);
void forget_recorded_index(const QString& game_dir);
