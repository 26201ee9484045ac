// Writing one archive member into the game directory, shared by the full extraction and the small update.
#pragma once

#include "platform/safe_files.h"
#include "release/archive_walk.h"

#include <QString>

// A member written under a temporary name in its folder, renamed into place by commit(); removed
// unless committed. The folder stays open meanwhile, so the rename happens in the folder checked.
class StagedMember : public release::StagedFile {
public:
    QString commit() override;
    ~StagedMember() override;

    platform::FolderBeneath folder;
    QString temporary;  // empty once renamed or removed
    QString name;
};

// Writes one member to a temporary file in its folder, left in `staged` for the rename into place,
// so a failure never leaves a partial file under the member's name. The folders on the way are
// entered without following links, so a link already in the game directory cannot lead the member
// outside. A member whose `data` fails (damaged, or refused by a checking wrapper) is discarded.
// Returns the failure's text, or an empty text.
QString stage_member(release::MemberData& data, const release::Member& member, const QString& extract_dir,
                     StagedMember& staged);

// stage_member, then the rename into place at once. Returns the failure's text, or an empty text.
QString write_member(release::MemberData& data, const release::Member& member, const QString& extract_dir);
