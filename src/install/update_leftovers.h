// What an interrupted update leaves in the game directory, and its removal by the names the launcher gives.
#pragma once

#include <QString>

// A fresh temporary name for a member being written: short (a member's own name may already be at
// the file system's limit), hidden, and recognisable as ours: ".vorlan-" six letters or digits ".part".
QString new_temporary_name();
bool is_temporary_name(const QString& file_name);

// Before an update starts, the game directory records the archive's file name in a small file of
// its own; the record goes once the update has succeeded. A record still there later means an
// update failed (an archive that failed its checksum stays until then) or was killed midway (its
// archive and temporary members are left over).
void record_update_start(const QString& game_dir, const QString& archive_name);
void clear_update_record(const QString& game_dir);

// When a record is there: removes the archive it names (a plain file directly in the game
// directory), every file below the game directory under a temporary name of ours (links are not
// followed), then the record. Nothing else is touched; without a record nothing is looked at.
void clean_update_leftovers(const QString& game_dir);
