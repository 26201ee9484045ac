// Members written as pieces for test archives, the way the publisher writes them, and their piece lists.
#pragma once

#include "release/pieces.h"
#include "release/update_index.h"
#include "support/zip_builder.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <vector>

namespace zip_fixture {

// A member cut as the publisher cuts it (release::PieceCutter), each piece deflated to end on a full
// flush (release::PieceEncoder): its compressed bytes and its piece list, offsets still unset.
struct PiecedMember {
    Member member;
    release::PieceList list;
};
PiecedMember pieced(const QString& name, const QByteArray& data);

// Once the archive is built and indexed: places each pieced member's list in the archive (the
// member's data follows its local header and name), names it in `index` and returns the lists'
// bodies by their SHA-256 (hex). `pieced` holds the members written as pieces, by name.
QMap<QString, QByteArray> attach_piece_lists(release::UpdateIndex& index, const std::vector<PiecedMember>& pieced);

}  // namespace zip_fixture
