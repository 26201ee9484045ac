// Building a large member from pieces with all but one piece copied from the installed file, against cp.
//   bench_pieces generate FILE MIB      writes FILE: MIB MiB of bytes that do not compress
//   bench_pieces build OLD OUT          cuts OLD into pieces, then builds OUT (OLD with its middle piece
//                                       changed) from them, and copies OLD with cp; prints the seconds
// The build is what an update does once the record lists the installed file's pieces: copy each
// piece, check its hash, hash the whole file. Run it under /usr/bin/time -f %M for the peak memory.
#include "core/digest.h"
#include "release/pieces.h"
#include "tasks/piece_build.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void fill(char* out, std::size_t size, std::uint64_t& state)
{
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(out + i, &state, 8);
    }
}

int generate(const QString& path, qint64 mib)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    std::vector<char> block(1 << 20);
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (qint64 i = 0; i < mib; ++i) {
        fill(block.data(), block.size(), state);
        if (file.write(block.data(), static_cast<qint64>(block.size())) != static_cast<qint64>(block.size()))
            return 1;
    }
    return 0;
}

double seconds(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

int build(const QString& old_path, const QString& out_path)
{
    QFile old_file(old_path);
    if (!old_file.open(QIODevice::ReadOnly))
        return 1;
    // The installed file's pieces, as an update cuts a file the record does not list.
    QElapsedTimer timer;
    timer.start();
    LocalPieces local;
    if (!cut_into_pieces(old_file, 0, local, nullptr).isEmpty())
        return 1;
    const double cut = seconds(timer);

    // The new release: the same pieces but the middle one, whose new content is fetched.
    std::vector<std::pair<LocalPiece, QByteArray>> ordered;
    for (auto it = local.constBegin(); it != local.constEnd(); ++it)
        ordered.emplace_back(it.value(), it.key());
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first.offset < b.first.offset; });
    release::PieceList list;
    for (const auto& [place, sha] : ordered)
        list.pieces.push_back({place.offset, place.size, 0, 1, sha});
    const std::size_t changed = list.pieces.size() / 2;
    release::Piece& piece = list.pieces[changed];
    QByteArray content(static_cast<int>(piece.size), '\0');
    std::uint64_t state = 42;
    fill(content.data(), static_cast<std::size_t>(content.size()), state);
    QByteArray compressed;
    release::PieceEncoder encoder;
    encoder.encode(content.constData(), static_cast<std::size_t>(content.size()), changed + 1 == list.pieces.size(), compressed);
    {
        Digest digest(Digest::Algorithm::Sha256);
        digest.add(content.constData(), static_cast<std::size_t>(content.size()));
        piece.sha256 = QByteArray::fromHex(digest.hex().toLatin1());
    }
    piece.archive_size = compressed.size();
    qint64 archive_offset = 0;
    for (release::Piece& p : list.pieces) {
        p.archive_offset = archive_offset;
        archive_offset += p.archive_size;
    }
    // The new file's SHA-256, as the index would give it.
    QString expected;
    {
        Digest digest(Digest::Algorithm::Sha256);
        old_file.seek(0);
        std::vector<char> block(1 << 20);
        for (const release::Piece& p : list.pieces) {
            if (&p == &list.pieces[changed]) {
                old_file.seek(p.offset + p.size);
                digest.add(content.constData(), static_cast<std::size_t>(content.size()));
                continue;
            }
            block.resize(static_cast<std::size_t>(p.size));
            old_file.read(block.data(), p.size);
            digest.add(block.data(), block.size());
        }
        expected = digest.hex();
    }

    const PiecePlan plan = plan_pieces(list, local, 2);
    const ArchiveRangeFetch fetch = [&](qint64, qint64, bool, const std::atomic<bool>&) {
        FetchedRange range;
        range.outcome.ending = net::StreamEnding::Committed;
        range.bytes = compressed;
        return range;
    };
    QFile out(out_path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return 1;
    timer.restart();
    const PieceBuild built = build_from_pieces(plan, expected, {&old_file, nullptr}, out, fetch, nullptr);
    out.close();
    const double building = seconds(timer);
    if (built.ending != PieceBuild::Ending::Built) {
        std::fprintf(stderr, "build failed: %s\n", built.error.toLocal8Bit().constData());
        return 1;
    }
    QFile::remove(out_path);

    timer.restart();
    const int copied = QProcess::execute(QStringLiteral("cp"), {old_path, out_path});
    const double cp = seconds(timer);
    QFile::remove(out_path);
    if (copied != 0)
        return 1;
    std::printf("pieces %zu (one fetched), cut %.2f s, build %.2f s, cp %.2f s, build/cp %.2f\n", list.pieces.size(), cut,
                building, cp, building / cp);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "generate")
        return generate(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toLongLong());
    if (argc == 4 && QByteArray(argv[1]) == "build")
        return build(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    std::fprintf(stderr, "usage: bench_pieces generate FILE MIB | bench_pieces build OLD OUT\n");
    return 2;
}
