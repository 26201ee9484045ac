// Runs the small update task once: bench_small_update ARCHIVE_URL INDEX_URL INDEX_SHA256 GAME_DIR [PHASES_FILE].
// Exit 0 when it completed by byte ranges; 1 on an error or a hand-over to the whole archive. With
// PHASES_FILE, appends one line of the run's phase times in seconds: index check fetch write record.
//
// bench_small_update record GAME_DIR INDEX_FILE: writes the records of a game directory just
// extracted from the release INDEX_FILE describes (its index, its piece lists found beside the
// index file, the record of known files), as the launcher does after an install.
//
// bench_small_update preload ARCHIVE_URL INDEX_URL INDEX_SHA256 GAME_DIR VERSION: pre-loads release
// VERSION into GAME_DIR's staging, as the window does in the background; an update run afterwards
// switches over to it. Exit 0 once the staging is ready.
#include "core/digest.h"
#include "install/file_record.h"
#include "install/install_check.h"
#include "install/install_record.h"
#include "release/pieces.h"
#include "release/update_index.h"
#include "settings/app_config.h"
#include "tasks/small_update_worker.h"

#include "run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <cstdio>
#include <exception>

namespace {

int record(const QString& game_dir, const QString& index_file)
{
    QFile file(index_file);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", index_file.toLocal8Bit().constData());
        return 1;
    }
    const QByteArray body = file.readAll();
    try {
        const release::UpdateIndex index =
            release::parse_update_index(body, Digest::of(Digest::Algorithm::Sha256, body));
        const FileStamps stamps = stamp_members(game_dir, index);
        if (stamps.size() != static_cast<int>(index.members.size())) {
            std::fprintf(stderr, "only %d of %d members are installed\n", static_cast<int>(stamps.size()),
                         static_cast<int>(index.members.size()));
            return 1;
        }
        // As the launcher records an install: the piece lists (beside the index file), then the index and the files.
        QMap<QString, QByteArray> lists;
        for (const release::IndexMember& member : index.members) {
            if (!member.has_pieces())
                continue;
            QFile list(QFileInfo(index_file).dir().filePath(release::piece_list_file_name(member.pieces_sha256)));
            if (list.open(QIODevice::ReadOnly))
                lists.insert(member.pieces_sha256, list.readAll());
        }
        InstallRecord record(game_dir);
        if (!lists.isEmpty())
            record.record_piece_lists(lists);
        record.record_installed(body, stamps);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return QFile::exists(file_record_path(game_dir)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "record")
        return record(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    const bool preload = argc == 7 && QByteArray(argv[1]) == "preload";
    if (argc < 5 || (QByteArray(argv[1]) == "preload" && !preload)) {
        std::fprintf(stderr,
                     "usage: bench_small_update ARCHIVE_URL INDEX_URL INDEX_SHA256 GAME_DIR [PHASES_FILE]\n"
                     "       bench_small_update record GAME_DIR INDEX_FILE\n"
                     "       bench_small_update preload ARCHIVE_URL INDEX_URL INDEX_SHA256 GAME_DIR VERSION\n");
        return 2;
    }
    // The pre-load's arguments follow its word; the rest are the update's.
    char** args = preload ? argv + 1 : argv;
    SmallUpdateSource source;
    source.archive_url = QString::fromUtf8(args[1]);
    source.index_url = QString::fromUtf8(args[2]);
    source.index_checksum = QString::fromUtf8(args[3]);
    if (preload)
        source.preload_version = QString::fromUtf8(args[5]);
    SmallUpdateWorker task(preload ? SmallUpdateWorker::Mode::Preload : SmallUpdateWorker::Mode::Update, source,
                           QString::fromLocal8Bit(args[4]));
    task.set_ca_bundle(ca_bundle_path());
    const int outcome = run_task(task, task.signals, &SmallUpdateSignals::installed);
    if (!preload && argc > 5) {
        QFile phases(QString::fromLocal8Bit(argv[5]));
        const SmallUpdateWorker::PhaseTimes& t = task.phase_times();
        if (phases.open(QIODevice::Append | QIODevice::Text))
            phases.write(QStringLiteral("%1 %2 %3 %4 %5\n")
                             .arg(t.index, 0, 'f', 4)
                             .arg(t.check, 0, 'f', 4)
                             .arg(t.fetch, 0, 'f', 4)
                             .arg(t.write, 0, 'f', 4)
                             .arg(t.record, 0, 'f', 4)
                             .toLatin1());
    }
    return outcome;
}
