// What an interrupted update leaves in the game directory, and its removal by the names the launcher gives.
#pragma once

#include "core/paths.h"  // new_temporary_name, is_temporary_name: the names of our temporary files

#include <QString>

// Before an update or a repair starts, the game directory records the archive's file name in a
// small file of its own (an empty name for a repair, which fetches no archive); the record goes
// once the run has succeeded. A record still there later means a run failed (an archive that
// failed its checksum stays until then) or was killed midway (its archive and temporary members
// are left over).
void record_update_start(const QString& game_dir, const QString& archive_name);
void clear_update_record(const QString& game_dir);

// When a record is there: removes the archive it names (a plain file directly in the game
// directory), every file below the game directory under a temporary name of ours (links are not
// followed, other mounted file systems not entered), then the record. Nothing else is touched;
// without a record nothing is looked at. A record that is not a regular file (a link, a FIFO) is
// never opened: it is removed and nothing else is.
void clean_update_leftovers(const QString& game_dir);
