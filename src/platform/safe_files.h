// File identity and link-proof file operations below a folder: no link below it is followed, no other mount entered.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

// What makes a file or folder itself, whatever path reaches it (a bind mount, a link, "..", letter
// case): device and inode on POSIX, volume serial number and file index on Windows.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileId& other) const { return volume == other.volume && index == other.index; }
};

// The identity of what `path` names, links followed; nothing when it cannot be read.
std::optional<FileId> file_id(const QString& path);

struct RemoveResult {
    QString error;            // the first failure; empty when everything reachable went
    QStringList mounts_left;  // folders of another mounted file system found inside, left alone
};

// A folder below a root folder, reached without following any link below the root. The root itself
// is the player's choice and may be reached through links. Kept open (POSIX), so the steps that
// follow act on the very folder that was checked.
class FolderBeneath {
public:
    FolderBeneath() = default;
    ~FolderBeneath();
    FolderBeneath(const FolderBeneath&) = delete;
    FolderBeneath& operator=(const FolderBeneath&) = delete;

    // Opens root/components..., creating missing folders when `create`. A link, or something other
    // than a folder, standing at any component is refused, and so is a component that is no plain
    // name (see is_plain_name). Returns an empty text, else the failure.
    QString open(const QString& root, const QStringList& components, bool create);

    // Creates the new file `name` here for unbuffered writing through `file` (never through a link,
    // never over an existing entry; `name_taken` tells that case apart). Returns the system's reason
    // for a failure, or "".
    QString create_file(const QString& name, QFile& file, bool& name_taken);
    // Renames `from` to `to` here, replacing a file (or a link itself, never its target) under `to`.
    QString rename(const QString& from, const QString& to);
    // Moves the file `from` here to `to` in `target` (a folder on the same volume), replacing a file
    // (or a link itself, never its target) there, as rename() does within one folder.
    QString move_to(const QString& from, FolderBeneath& target, const QString& to);
    // Removes the file `name` here (never a folder).
    bool remove_file(const QString& name);
    // Opens the file `name` here for writing, emptied or created, never through a link and never
    // blocking: whatever else stands under the name (a link, a FIFO, a socket, a device) is removed
    // first, unopened, and what it points to stays untouched. A folder there is a failure. Returns
    // the failure's text, or "".
    QString open_for_writing(const QString& name, QFile& file);
    // Opens the existing file `name` here for appending, never through a link and never blocking.
    // Only a regular file with exactly one name is opened: a link, a folder, a FIFO, a device, or a
    // file with a hard link elsewhere (whose other name would grow too) is refused and left as it
    // is, and so is a missing one. Returns the failure's text, or "".
    QString open_for_appending(const QString& name, QFile& file);
    // Removes the entry `name` here as remove_tree_beneath does, recording into `out`.
    void remove_tree(const QString& name, RemoveResult& out);

    // The folder's path as text, for messages.
    const QString& path() const { return path_; }

private:
    void close();
    QString path_;
    int fd_ = -1;  // POSIX only
};

// What stands at a path, looked at without following a link there and without opening it.
enum class EntryKind { Missing, File, Folder, Other };  // Other: a link, FIFO, socket or device
struct EntryStatus {
    EntryKind kind = EntryKind::Missing;
    qint64 modified_ms = 0;  // since the epoch
    qint64 links = 0;        // names the entry has (hard links); 0 when they could not be counted
};
EntryStatus entry_status(const QString& path);

// Opens the regular file at `path` for reading through `file`. Never follows a link at `path` and
// never blocks: a FIFO, device, folder or link is refused without a byte of it being read. Returns
// the failure's text, or "".
QString open_regular_file(const QString& path, QFile& file);

// The whole content of the regular file at `path` (opened as open_regular_file does), of at most
// `max_bytes`. Nothing, with `error` set, otherwise.
std::optional<QByteArray> read_regular_file(const QString& path, qint64 max_bytes, QString& error);

// A small file that this process creates and keeps open while it holds it; on Windows nobody can
// remove it meanwhile. For lock files.
class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Creates `path` anew with `content`: never over an existing entry (`name_taken` tells that
    // case apart), never through a link. Returns the failure's text, or "".
    QString create(const QString& path, const QByteArray& content, bool& name_taken);
    bool held() const;
    // Tells others the holder still lives: the file's modification time becomes now.
    void touch();
    // Closes the file and removes it, unless something else has taken its name meanwhile.
    void release();

private:
    QString path_;
    int fd_ = -1;               // POSIX
    void* handle_ = nullptr;    // Windows
};

// True when a process with this id runs. When the system tells, `name` gets its program's file
// name without folder or extension (an empty text when it cannot be read).
bool process_running(qint64 pid, QString& name);

// True for a name that stays within its folder: not empty, not "." or "..", no separator.
bool is_plain_name(const QString& name);

// Asks the system to put what was written to `file` on the disk before going on, so a power cut
// after a rename cannot leave an empty file under the new name. Returns the failure or "".
QString flush_to_disk(QFile& file);

// Adds the owner's execute bit to an open file (nothing on Windows). Returns the failure or "".
QString add_owner_execute(QFile& file);

// Removes root/below... (a file, a link itself, or a folder tree). No link below `root` is followed:
// a link met on the way to the target is a failure, a link inside the tree is removed as an entry.
// A folder inside the tree that is the root of another mount is left alone and listed, together
// with the folders that hold it. Like rm --one-file-system. A missing target is not a failure.
RemoveResult remove_tree_beneath(const QString& root, const QStringList& below);

// Every file below `root` whose name `wanted` accepts, each as its components below the root. No
// link is followed and no folder of another mounted file system is entered (like find -xdev).
QList<QStringList> files_beneath(const QString& root, const std::function<bool(const QString& name)>& wanted);

// The same for a folder named by its full path; the folder itself is not followed when a link.
RemoveResult remove_tree(const QString& path);

}  // namespace platform
