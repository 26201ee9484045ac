// The single-launcher lock of a game directory: a QLockFile that follows the chosen folder.
#include "install/game_dir_lock.h"

#include "core/logging.h"
#include "core/paths.h"

#include <QFileInfo>
#include <QLockFile>

namespace {

// One folder may be named in several ways (a trailing separator, a link); the lock file is the same.
QString folder_identity(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? normalize_path(folder) : canonical;
}

}  // namespace

GameDirLock::GameDirLock() = default;
GameDirLock::~GameDirLock() = default;

QString GameDirLock::lock_file_path(const QString& game_dir)
{
    return path_join(game_dir, QStringLiteral("launcher.lock"));
}

GameDirLock::Outcome GameDirLock::acquire(const QString& game_dir)
{
    if (lock_ && folder_identity(game_dir) == folder_identity(game_dir_))
        return Outcome::Acquired;
    if (!QFileInfo(game_dir).isDir()) {
        release();
        return Outcome::Unavailable;
    }
    auto lock = std::make_unique<QLockFile>(lock_file_path(game_dir));
    // Only a dead owner makes a lock stale, never its age.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        lock_ = std::move(lock);
        game_dir_ = game_dir;
        return Outcome::Acquired;
    }
    if (lock->error() == QLockFile::LockFailedError)
        return Outcome::HeldElsewhere;
    // A folder where no lock file can be written is still played from; the launcher just cannot
    // tell a second one to stay away.
    LOG_WARNING(QString("Cannot create the launcher lock file %1").arg(lock_file_path(game_dir)));
    release();
    return Outcome::Unavailable;
}

void GameDirLock::release()
{
    lock_.reset();
    game_dir_.clear();
}
