// The single-launcher lock of a game directory: a file of ours that follows the chosen folder.
#include "install/game_dir_lock.h"

#include "core/logging.h"
#include "core/paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QSysInfo>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr qint64 kMaxLockBytes = 4096;

// One folder may be named in several ways (a trailing separator, a link); the lock file is the same.
QString folder_identity(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? normalize_path(folder) : canonical;
}

QString program_name()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

// Linux shortens a process's own name to 15 bytes where the full path cannot be read.
bool same_program(const QString& running, const QString& recorded)
{
    if (running.isEmpty() || recorded.isEmpty())
        return true;  // nothing to tell them apart by
    const QString stem = QFileInfo(recorded).completeBaseName();
    return running.compare(stem, Qt::CaseInsensitive) == 0
        || (running.size() == 15 && stem.startsWith(running, Qt::CaseInsensitive));
}

}  // namespace

std::optional<LockOwner> parse_lock_owner(const QByteArray& content)
{
    const QList<QByteArray> lines = content.split('\n');
    if (lines.size() < 3)
        return std::nullopt;
    bool ok = false;
    const qint64 pid = lines[0].trimmed().toLongLong(&ok);
    if (!ok || pid <= 0)
        return std::nullopt;
    return LockOwner{pid, QString::fromUtf8(lines[1]).trimmed(), QString::fromUtf8(lines[2]).trimmed()};
}

bool lock_is_live(const FoundLock& found, const QString& local_host, qint64 stale_ms, qint64 unreadable_grace_ms,
                  bool (*process_running)(qint64 pid, QString& name))
{
    if (!found.regular_file)
        return false;
    const qint64 age = std::llabs(found.age_ms);
    if (!found.owner)
        return age < unreadable_grace_ms;
    if (!found.owner->host.isEmpty() && found.owner->host != local_host)
        return age < stale_ms;
    QString running;
    return process_running(found.owner->pid, running) && same_program(running, found.owner->program);
}

GameDirLock::GameDirLock(qint64 stale_ms) : stale_ms_(stale_ms) {}

GameDirLock::~GameDirLock()
{
    release();
}

QString GameDirLock::lock_file_path(const QString& game_dir)
{
    return path_join(game_dir, QStringLiteral("launcher.lock"));
}

bool GameDirLock::clear_stale(const QString& game_dir)
{
    const QString path = lock_file_path(game_dir);
    const platform::EntryStatus status = platform::entry_status(path);
    if (status.kind == platform::EntryKind::Missing)
        return true;
    FoundLock found;
    found.regular_file = status.kind == platform::EntryKind::File;
    found.age_ms = QDateTime::currentMSecsSinceEpoch() - status.modified_ms;
    QString why = QStringLiteral("it is not a regular file");
    if (found.regular_file) {
        // Read without following a link and without waiting: the entry may have changed since.
        QString unreadable;
        const std::optional<QByteArray> content = platform::read_regular_file(path, kMaxLockBytes, unreadable);
        found.regular_file = content.has_value() || platform::entry_status(path).kind == platform::EntryKind::File;
        if (content)
            found.owner = parse_lock_owner(*content);
        why = !found.regular_file ? unreadable
            : !found.owner        ? QStringLiteral("it names no owner")
            : found.owner->host.isEmpty() || found.owner->host == QSysInfo::machineHostName()
                ? QStringLiteral("process %1 no longer runs the launcher").arg(found.owner->pid)
                : QStringLiteral("host %1 has not touched it for %2 s").arg(found.owner->host).arg(std::llabs(found.age_ms) / 1000);
    }
    if (lock_is_live(found, QSysInfo::machineHostName(), stale_ms_, kUnreadableGraceMs, platform::process_running))
        return false;
    LOG_WARNING(QStringLiteral("Taking over the launcher lock %1: %2").arg(path, why));
    // The entry itself goes: a link, not what it points to. On Windows a lock held open by a live
    // launcher cannot be removed, which is the last word on whether it lives.
    const platform::RemoveResult removed = platform::remove_tree_beneath(game_dir, {QStringLiteral("launcher.lock")});
    if (!removed.error.isEmpty() || !removed.mounts_left.isEmpty()) {
        LOG_WARNING(QStringLiteral("Could not remove the launcher lock: %1").arg(removed.error));
        return false;
    }
    return true;
}

GameDirLock::Outcome GameDirLock::acquire(const QString& game_dir)
{
    if (file_ && folder_identity(game_dir) == folder_identity(game_dir_))
        return Outcome::Acquired;
    if (!QFileInfo(game_dir).isDir()) {
        release();
        return Outcome::Unavailable;
    }
    const QByteArray content = QByteArray::number(QCoreApplication::applicationPid()) + '\n' + program_name().toUtf8()
        + '\n' + QSysInfo::machineHostName().toUtf8() + '\n';
    auto file = std::make_unique<platform::HeldFile>();
    // Twice: once more after a stale lock was cleared away.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool name_taken = false;  // told apart below by what stands there, the same way everywhere
        const QString error = file->create(lock_file_path(game_dir), content, name_taken);
        if (error.isEmpty()) {
            release();
            file_ = std::move(file);
            game_dir_ = game_dir;
            heartbeat_ = std::make_unique<QTimer>();
            QObject::connect(heartbeat_.get(), &QTimer::timeout, [this] { file_->touch(); });
            heartbeat_->start(static_cast<int>(std::max<qint64>(stale_ms_ / 4, 1)));
            return Outcome::Acquired;
        }
        if (platform::entry_status(lock_file_path(game_dir)).kind == platform::EntryKind::Missing) {
            // A folder where no lock file can be written is still played from; the launcher just
            // cannot tell a second one to stay away.
            LOG_WARNING(QString("Cannot create the launcher lock file %1: %2").arg(lock_file_path(game_dir), error));
            release();
            return Outcome::Unavailable;
        }
        if (!clear_stale(game_dir))
            return Outcome::HeldElsewhere;
    }
    return Outcome::HeldElsewhere;
}

void GameDirLock::release()
{
    heartbeat_.reset();
    file_.reset();
    game_dir_.clear();
}
