// Times the installation check: hashing an installed tree against its update index, as "Verify Files" does.
//   bench_hash generate TREE_DIR TOTAL_MIB FILES   writes the tree and TREE_DIR.index.json beside it
//   bench_hash verify TREE_DIR RUNS                 checks the tree RUNS times (page cache warm), prints GB/s
#include "core/digest.h"
#include "install/install_check.h"
#include "release/update_index.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <random>
#include <vector>

namespace {

QString index_path(const QString& tree)
{
    return QDir::cleanPath(tree) + QStringLiteral(".index.json");
}

// Sizes spread evenly on a log scale from 512 B to 8 MiB, scaled to `total` bytes in all: a few
// large packs and many small files, like an installed game (and like bench/run's archive).
std::vector<qint64> file_sizes(qint64 total, int count, std::mt19937_64& random)
{
    std::uniform_real_distribution<double> exponent(std::log(512.0), std::log(8.0 * 1024 * 1024));
    std::vector<double> raw(static_cast<std::size_t>(count));
    double sum = 0;
    for (double& size : raw) {
        size = std::exp(exponent(random));
        sum += size;
    }
    std::vector<qint64> sizes;
    for (const double size : raw)
        sizes.push_back(std::max<qint64>(1, static_cast<qint64>(size * static_cast<double>(total) / sum)));
    return sizes;
}

int generate(const QString& tree, qint64 total_mib, int count)
{
    std::mt19937_64 random(20240601);
    const std::vector<qint64> sizes = file_sizes(total_mib << 20, count, random);
    QDir(tree).removeRecursively();
    release::UpdateIndex index;
    std::vector<quint64> block(1 << 17);  // 1 MiB of words
    qint64 offset = 0;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("data/part%1/sub%2/file%3.pak").arg(i % 40, 2, 10, QLatin1Char('0')).arg(i % 3).arg(i, 4, 10, QLatin1Char('0'));
        const QString path = QDir(tree).filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        Digest digest(Digest::Algorithm::Sha256);
        for (qint64 left = sizes[static_cast<std::size_t>(i)]; left > 0;) {
            for (quint64& word : block)
                word = random();
            const qint64 piece = std::min<qint64>(left, static_cast<qint64>(block.size() * sizeof(quint64)));
            const char* bytes = reinterpret_cast<const char*>(block.data());
            file.write(bytes, piece);
            digest.add(bytes, static_cast<std::size_t>(piece));
            left -= piece;
        }
        release::IndexMember member;
        member.path = name;
        member.size = sizes[static_cast<std::size_t>(i)];
        member.sha256 = digest.hex();
        member.mode = 0100644;
        member.offset = offset;
        member.length = 100 + member.size;  // as stored: only the installed files matter here
        offset += member.length;
        index.members.push_back(member);
    }
    index.archive_size = offset + 22;
    index.archive_sha256 = QString(64, QLatin1Char('0'));
    QFile out(index_path(tree));
    if (!out.open(QIODevice::WriteOnly) || out.write(release::serialize_update_index(index)) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out.fileName()));
        return 1;
    }
    return 0;
}

int verify(const QString& tree, int runs)
{
    QFile file(index_path(tree));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no index at %s: run 'bench_hash generate' first\n", qPrintable(file.fileName()));
        return 1;
    }
    const QByteArray body = file.readAll();
    const release::UpdateIndex index =
        release::parse_update_index(body, Digest::of(Digest::Algorithm::Sha256, body));
    qint64 bytes = 0;
    for (const release::IndexMember& member : index.members)
        bytes += member.size;

    // One run first, so that every file is in the page cache, as right after an install.
    find_changed_members(tree, index);
    std::vector<double> rates;
    // Processor time of all threads, to tell the hashing's own cost from other work on the machine.
    const std::clock_t cpu_start = std::clock();
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        const std::vector<std::size_t> changed = find_changed_members(tree, index);
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        if (!changed.empty()) {
            std::fprintf(stderr, "%zu files differ from the index\n", changed.size());
            return 1;
        }
        rates.push_back(static_cast<double>(bytes) / seconds / 1e9);
    }
    const double cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    std::sort(rates.begin(), rates.end());
    const double median = rates[rates.size() / 2];
    std::printf("  %zu files, %.2f GiB: median %.2f GB/s (min %.2f, max %.2f) (goal >= 1.00 GB/s: %s)\n",
                index.members.size(), static_cast<double>(bytes) / (1 << 30), median, rates.front(), rates.back(),
                median >= 1.0 ? "met" : "NOT met");
    std::printf("  %.2f GB per second of processor time (a core's share when the machine is busy)\n",
                static_cast<double>(bytes) * runs / cpu_seconds / 1e9);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 4 && args[0] == QLatin1String("generate"))
        return generate(args[1], args[2].toLongLong(), args[3].toInt());
    if (args.size() == 3 && args[0] == QLatin1String("verify") && args[2].toInt() > 0)
        return verify(args[1], args[2].toInt());
    std::fprintf(stderr, "usage: bench_hash generate TREE_DIR TOTAL_MIB FILES | bench_hash verify TREE_DIR RUNS\n");
    return 2;
}
