// Writing one archive member into the game directory, shared by the full extraction and the small update.
#pragma once

#include "release/archive_walk.h"

#include <QString>

// Writes one member to a temporary file in its folder and renames it into place, so a failure never
// leaves a partial file under the member's name. The folders on the way are entered without
// following links, so a link already in the game directory cannot lead the member outside. A
// member whose `data` fails (damaged, or refused by a checking wrapper) is discarded before the
// rename. Returns the failure's text, or an empty text.
QString write_member(release::MemberData& data, const release::Member& member, const QString& extract_dir);
