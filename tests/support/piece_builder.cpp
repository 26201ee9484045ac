// Members written as pieces for test archives, and their piece lists placed in the archive.
#include "support/piece_builder.h"

#include "support/index_builder.h"

#include <QCryptographicHash>

#include <stdexcept>

namespace zip_fixture {

PiecedMember pieced(const QString& name, const QByteArray& data)
{
    PiecedMember out;
    out.member = file(name, data, Method::Deflate);
    QByteArray deflated;
    release::PieceEncoder encoder;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const std::size_t size = static_cast<std::size_t>(data.size());
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = release::PieceCutter::cut(bytes + at, size - at);
        const int before = deflated.size();
        if (!encoder.encode(data.constData() + at, length, at + length == size, deflated))
            throw std::runtime_error("pieced: deflate failed");
        release::Piece piece;
        piece.offset = static_cast<qint64>(at);
        piece.size = static_cast<qint64>(length);
        piece.archive_size = deflated.size() - before;
        piece.sha256 = QCryptographicHash::hash(data.mid(static_cast<int>(at), static_cast<int>(length)),
                                                QCryptographicHash::Sha256);
        out.list.pieces.push_back(piece);
        at += length;
    }
    out.member.raw_compressed = deflated;
    return out;
}

QMap<QString, QByteArray> attach_piece_lists(release::UpdateIndex& index, const std::vector<PiecedMember>& pieced)
{
    QMap<QString, QByteArray> lists;
    for (const PiecedMember& p : pieced) {
        for (release::IndexMember& member : index.members) {
            if (member.path.toUtf8() != p.member.name)
                continue;
            release::PieceList list = p.list;
            list.data_offset = member.offset + 30 + p.member.name.size();
            qint64 archive_offset = list.data_offset;
            for (release::Piece& piece : list.pieces) {
                piece.archive_offset = archive_offset;
                archive_offset += piece.archive_size;
            }
            const QByteArray body = release::serialize_piece_list(list);
            member.pieces_sha256 = sha256_hex(body);
            member.pieces_bytes = body.size();
            lists.insert(member.pieces_sha256, body);
        }
    }
    return lists;
}

}  // namespace zip_fixture
