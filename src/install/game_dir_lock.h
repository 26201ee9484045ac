// The lock that lets only one launcher at a time work in a game directory.
#pragma once

#include <QString>

#include <memory>

class QLockFile;

// Holds "launcher.lock" in the current game directory while the launcher works there, and moves it
// when the game directory changes. A lock left by a launcher that died (killed, crashed, power cut)
// is recognised as stale by its process id and taken over; its age alone never counts, since a
// launcher rightly holds the lock for hours. UI thread only.
class GameDirLock {
public:
    enum class Outcome {
        Acquired,       // held for `game_dir` now (also when it already was)
        HeldElsewhere,  // another running launcher holds it; the lock held before is kept
        Unavailable,    // the folder is missing or the lock file cannot be written; nothing is held
    };

    GameDirLock();
    ~GameDirLock();
    GameDirLock(const GameDirLock&) = delete;
    GameDirLock& operator=(const GameDirLock&) = delete;

    Outcome acquire(const QString& game_dir);
    // Lets go, so the folder can be deleted (Windows keeps a held lock file open).
    void release();

    static QString lock_file_path(const QString& game_dir);

private:
    std::unique_ptr<QLockFile> lock_;
    QString game_dir_;
};
