// The lock that lets only one launcher at a time work in a game directory.
#pragma once

#include "platform/safe_files.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QTimer;

// Who holds a lock, as its file says: the lines "pid", "program name", "host name" (the form
// QLockFile writes, so locks of earlier launchers are read alike).
struct LockOwner {
    qint64 pid = 0;
    QString program;
    QString host;
};
// Nothing when the content is not of that form (empty, cut short, garbage).
std::optional<LockOwner> parse_lock_owner(const QByteArray& content);

// What a lock file found in place is worth.
struct FoundLock {
    bool regular_file = true;          // false: a folder, link, FIFO... never a launcher's lock
    std::optional<LockOwner> owner;    // as read from a regular file
    qint64 age_ms = 0;                 // since its last modification (either sign: clocks differ)
};
// True when only a live launcher can have left the lock as found, so it must be respected. A lock
// of this host is live while its process runs the same program. One of another host, or one
// whose content cannot be read, is live only while it is younger than `stale_ms` (its holder
// touches it well within that time) or, for an unreadable one, than `unreadable_grace_ms`, the
// moment its writer may still need to fill it. `process_running(pid, name)` tells about a local
// process as platform::process_running does.
bool lock_is_live(const FoundLock& found, const QString& local_host, qint64 stale_ms, qint64 unreadable_grace_ms,
                  bool (*process_running)(qint64 pid, QString& name));

// Holds "launcher.lock" in the current game directory while the launcher works there, and moves it
// when the game directory changes. A lock the launcher cannot prove live is taken over: one left by
// a launcher that died (killed, crashed, power cut) on this host, one left on another host that
// sharing the folder has not touched for the stale time, one that is empty or unreadable past a
// short grace, and anything there that is not a regular file (removed as an entry; what a link
// points to is untouched). The holder touches its lock every quarter of the stale time, so only a
// live launcher, on any host, keeps others away. UI thread only.
class GameDirLock {
public:
    enum class Outcome {
        Acquired,       // held for `game_dir` now (also when it already was)
        HeldElsewhere,  // another running launcher holds it; the lock held before is kept
        Unavailable,    // the folder is missing or the lock file cannot be written; nothing is held
    };

    static constexpr qint64 kDefaultStaleMs = 120000;
    static constexpr qint64 kUnreadableGraceMs = 10000;

    explicit GameDirLock(qint64 stale_ms = kDefaultStaleMs);
    ~GameDirLock();
    GameDirLock(const GameDirLock&) = delete;
    GameDirLock& operator=(const GameDirLock&) = delete;

    Outcome acquire(const QString& game_dir);
    // Lets go, so the folder can be deleted (Windows keeps a held lock file open).
    void release();

    static QString lock_file_path(const QString& game_dir);

private:
    // Removes the lock in place when it is not provably live; true when the name is free now.
    bool clear_stale(const QString& game_dir);

    const qint64 stale_ms_;
    std::unique_ptr<platform::HeldFile> file_;
    std::unique_ptr<QTimer> heartbeat_;
    QString game_dir_;
};
