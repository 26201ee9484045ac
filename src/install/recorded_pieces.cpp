// The recorded piece lists of the installed release, and the fixed names of files being built from pieces.
#include "install/recorded_pieces.h"

#include "core/digest.h"
#include "core/logging.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "platform/safe_files.h"
#include "release/names.h"
#include "release/pieces.h"

#include <QDir>
#include <QRegularExpression>

namespace {

const QString kFolderName = QStringLiteral("version.pieces");

// The first 16 hex digits of the path's SHA-256: fixed for a member, and short, since the member's
// own name may already be near the file system's limit.
QString path_tag(const QString& member_path)
{
    return Digest::of(Digest::Algorithm::Sha256, member_path.toUtf8()).left(16);
}

}  // namespace

QString recorded_pieces_dir(const QString& game_dir)
{
    return path_join(game_dir, kFolderName);
}

void record_piece_lists(const QString& game_dir, const QMap<QString, QByteArray>& lists)
{
    if (game_dir.isEmpty())
        return;
    platform::FolderBeneath folder;
    const QString error = folder.open(game_dir, {kFolderName}, true);
    if (!error.isEmpty()) {
        LOG_WARNING(QStringLiteral("Could not record the piece lists in '%1': %2").arg(recorded_pieces_dir(game_dir), error));
        return;
    }
    QStringList kept;
    for (auto it = lists.constBegin(); it != lists.constEnd(); ++it) {
        const QString name = release::piece_list_file_name(it.key());
        const QString failure = write_own_file(path_join(folder.path(), name), it.value());
        if (failure.isEmpty())
            kept << name;
        else
            LOG_WARNING(QStringLiteral("Could not record the piece list '%1': %2").arg(name, failure));
    }
    const QStringList present = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : present) {
        if (!kept.contains(name))
            folder.remove_file(name);
    }
}

std::optional<QByteArray> recorded_piece_list(const QString& game_dir, const QString& sha256_hex, qint64 max_bytes)
{
    if (game_dir.isEmpty() || !release::is_sha256_hex(sha256_hex))
        return std::nullopt;
    const QString path = path_join(recorded_pieces_dir(game_dir), release::piece_list_file_name(sha256_hex));
    if (platform::entry_status(path).kind != platform::EntryKind::File)
        return std::nullopt;
    QString why;
    std::optional<QByteArray> body = platform::read_regular_file(path, max_bytes, why);
    if (!body)
        LOG_WARNING(QStringLiteral("Ignoring the recorded piece list '%1': %2").arg(path, why));
    return body;
}

void keep_piece_lists_of(const QString& game_dir, const release::UpdateIndex& index)
{
    const QString dir = recorded_pieces_dir(game_dir);
    if (game_dir.isEmpty() || platform::entry_status(dir).kind != platform::EntryKind::Folder)
        return;
    QStringList named;
    for (const release::IndexMember& member : index.members) {
        if (member.has_pieces())
            named << release::piece_list_file_name(member.pieces_sha256);
    }
    platform::FolderBeneath folder;
    if (!folder.open(game_dir, {kFolderName}, false).isEmpty())
        return;
    for (const QString& name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!named.contains(name))
            folder.remove_file(name);
    }
}

void forget_piece_lists(const QString& game_dir)
{
    if (!game_dir.isEmpty())
        platform::remove_tree_beneath(game_dir, {kFolderName});
}

QString kept_build_name(const QString& member_path)
{
    return QStringLiteral(".vorlan-%1.building").arg(path_tag(member_path));
}

QString previous_build_name(const QString& member_path)
{
    return QStringLiteral(".vorlan-%1.built-before").arg(path_tag(member_path));
}

void remove_kept_builds(const QString& game_dir, const release::UpdateIndex& index)
{
    if (game_dir.isEmpty())
        return;
    for (const release::IndexMember& member : index.members) {
        if (!member.has_pieces())
            continue;
        QStringList components = release::member_components(member.path, platform::is_windows);
        if (components.isEmpty())
            continue;
        for (const QString& name : {kept_build_name(member.path), previous_build_name(member.path)}) {
            components.last() = name;
            const QString path = path_join(game_dir, components.join(QDir::separator()));
            // Only what the launcher could have left there: a file (or a link put in its place).
            const platform::EntryKind kind = platform::entry_status(path).kind;
            if (kind == platform::EntryKind::Missing || kind == platform::EntryKind::Folder)
                continue;
            const platform::RemoveResult removed = platform::remove_tree_beneath(game_dir, components);
            if (removed.error.isEmpty())
                LOG_INFO(QStringLiteral("Removed a file left half built from pieces: %1").arg(path));
        }
    }
}
