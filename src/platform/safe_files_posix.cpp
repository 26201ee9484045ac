// POSIX forms of file identity and the link-proof file operations: every step goes through *at calls with O_NOFOLLOW.
#ifndef _WIN32
#include "platform/safe_files.h"

#include <QDir>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace platform {

namespace {

// Takes the number as an argument so that a caller can save errno before a clean-up call
// overwrites it.
QString system_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString joined(const QString& folder, const QString& name)
{
    // The root folder already ends in a slash: "/" and "usr" give "/usr", not "//usr".
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString link_refusal(const QString& path)
{
    return QStringLiteral("'%1' is a link; links inside the game directory are never followed").arg(path);
}

// Opens the folder `name` in `dirfd` without following a link; -1 with errno set otherwise
// (ELOOP for a link, ENOTDIR for anything else that is not a folder).
int open_folder_at(int dirfd, const QByteArray& name)
{
    return ::openat(dirfd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// True when the open folder `fd` is the root of a mount other than the one of `top` (a bind mount
// of the same file system shares its device number, so the kernel's mount-root mark decides).
bool is_other_mount(int fd, const struct stat& top)
{
    struct stat st {};
    // A folder whose status cannot be read counts as another mount, so in doubt it is left alone
    // and not entered.
    if (::fstat(fd, &st) != 0 || st.st_dev != top.st_dev)
        return true;
    struct statx sx {};
    // The mask says whether the kernel reports the mount-root mark at all. Without it the equal
    // device number decides, and the folder counts as part of the same mount.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0
        && (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return false;
}

std::vector<QByteArray> folder_entries(int fd)
{
    // Reads all names before the caller acts on any, so entries can be removed without disturbing
    // a running readdir. An unreadable folder gives an empty list, the same as an empty one;
    // remove_entry then learns from the final unlinkat whether anything was in it.
    std::vector<QByteArray> names;
    // closedir closes the descriptor it was given, so it gets a copy and the caller's fd stays
    // usable for the *at calls. Both share one read position, so a second listing through the same
    // fd would start where the first ended.
    const int copy = ::dup(fd);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        if (copy >= 0)
            ::close(copy);
        return names;
    }
    while (const struct dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// Removes `name` in `dirfd`. Returns false when something was left (a failure, recorded in `out`
// when it is the first, or a mount); `top` is the target folder's own status, or null for the target.
bool remove_entry(int dirfd, const QByteArray& name, const QString& path, const struct stat* top, RemoveResult& out)
{
    struct stat st {};
    // Looks at the entry itself, so a link to a folder is seen as a link and goes to the unlinkat
    // branch, which leaves its target alone. An entry that vanished meanwhile counts as removed.
    if (::fstatat(dirfd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        out.error = QStringLiteral("Cannot remove '%1': %2").arg(path, system_text(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dirfd, name.constData(), 0) == 0)
            return true;
        out.error = QStringLiteral("Cannot remove '%1': %2").arg(path, system_text(errno));
        return false;
    }
    // Everything inside is reached through this descriptor, not by path, so renaming a parent
    // folder or swapping it for a link cannot redirect the removal. If the entry became a link
    // since the fstatat, the open fails.
    const int fd = open_folder_at(dirfd, name);
    if (fd < 0) {
        out.error = QStringLiteral("Cannot remove directory '%1': %2").arg(path, system_text(errno));
        return false;
    }
    // The target itself comes with a null top and skips this test; its own status then becomes the
    // top for all levels below.
    if (top != nullptr && is_other_mount(fd, *top)) {
        ::close(fd);
        out.mounts_left << path;
        return false;
    }
    bool all_gone = true;
    for (const QByteArray& entry : folder_entries(fd)) {
        const QString entry_path = joined(path, QFile::decodeName(entry));
        // The recursive call stands before && so that it runs even after a sibling was left. With
        // a mount m and a file f, m gives false, f is still removed, and the folder stays because
        // it holds m.
        all_gone = remove_entry(fd, entry, entry_path, top != nullptr ? top : &st, out) && all_gone;
        // Stopping here at every level keeps the first error from being overwritten by a later
        // one.
        if (!out.error.isEmpty())
            break;
    }
    ::close(fd);
    // The reason is already in out, as an error or as a mount left. Trying to remove the folder
    // now would only add a misleading "not empty" error.
    if (!all_gone)
        return false;
    if (::unlinkat(dirfd, name.constData(), AT_REMOVEDIR) == 0)
        return true;
    out.error = QStringLiteral("Cannot remove directory '%1': %2").arg(path, system_text(errno));
    return false;
}

qint64 modified_ms(const struct stat& st)
{
    // Whole seconds and the nanosecond rest are scaled apart: 12 s and 345678901 ns give 12345 ms,
    // the rest being cut off.
    return static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Collects the files below the open folder `fd` (components so far in `prefix`) that `wanted`
// accepts; links are not followed and folders of another mount are not entered.
void collect_files(int fd, const QStringList& prefix, const struct stat& top,
                   const std::function<bool(const QString&)>& wanted, QList<QStringList>& out)
{
    for (const QByteArray& entry : folder_entries(fd)) {
        // An entry that cannot be examined is skipped without a report, so the list may be
        // incomplete but the walk goes on.
        struct stat st {};
        if (::fstatat(fd, entry.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QString name = QFile::decodeName(entry);
        // Links, FIFOs, sockets and devices match neither branch and so are left out; wanted is
        // asked about regular files only.
        if (S_ISREG(st.st_mode)) {
            if (wanted(name))
                out.append(prefix + QStringList{name});
        } else if (S_ISDIR(st.st_mode)) {
            // Opened relative to fd and without following links, so a folder swapped for a link
            // after the fstatat is skipped. One descriptor stays open per level of depth while the
            // recursion runs.
            const int child = open_folder_at(fd, entry);
            if (child < 0)
                continue;
            if (!is_other_mount(child, top))
                collect_files(child, prefix + QStringList{name}, top, wanted, out);
            ::close(child);
        }
    }
}

}  // namespace

EntryStatus entry_status(const QString& path)
{
    struct stat st {};
    // Any failure of lstat, not just a missing entry, gives the default status: Missing, with time
    // and link count 0.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    const EntryKind kind = S_ISREG(st.st_mode) ? EntryKind::File : S_ISDIR(st.st_mode) ? EntryKind::Folder : EntryKind::Other;
    return {kind, modified_ms(st), static_cast<qint64>(st.st_nlink)};
}

QString open_regular_file(const QString& path, QFile& file)
{
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer; the check after opening keeps
    // its content (or a device's) from being read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? QStringLiteral("it is a link") : system_text(errno);
    // The checks use the open descriptor and not the path, so they describe the very file that
    // will be read, even if the name is given to another one meanwhile.
    struct stat st {};
    QString error;
    if (::fstat(fd, &st) != 0)
        error = system_text(errno);
    else if (!S_ISREG(st.st_mode))
        error = QStringLiteral("it is not a regular file");
    // A regular file's reads never wait; the flag was for the open alone.
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = system_text(errno);
    else if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        error = file.errorString();
    // The descriptor belongs to file only once its open has succeeded; on every failure before
    // that it has to be closed here.
    if (!error.isEmpty())
        ::close(fd);
    return error;
}

HeldFile::~HeldFile()
{
    release();
}

QString HeldFile::create(const QString& path, const QByteArray& content, bool& name_taken)
{
    // A file held from an earlier call is given up first, even if the new one then cannot be
    // created.
    release();
    name_taken = false;
    // O_EXCL makes the check for an existing entry and the creation one step, so of two processes
    // creating the same path only one succeeds. The other gets EEXIST, reported as name_taken.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        name_taken = errno == EEXIST;
        return system_text(errno);
    }
    qint64 done = 0;
    while (done < content.size()) {
        // write may take only part of the content, so each round goes on from done; an interrupted
        // call is simply repeated.
        const ssize_t put = ::write(fd, content.constData() + done, static_cast<size_t>(content.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        // A write that takes nothing sets no errno and is reported as a full disk. The unfinished
        // file is removed so that its name does not stay taken.
        if (put <= 0) {
            const QString error = system_text(put < 0 ? errno : ENOSPC);
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
            return error;
        }
        done += put;
    }
    // The members are set only once the whole content is written, so held() is never true for a
    // partial file.
    fd_ = fd;
    path_ = path;
    return {};
}

bool HeldFile::held() const
{
    return fd_ >= 0;
}

void HeldFile::touch()
{
    if (fd_ >= 0)
        ::futimens(fd_, nullptr);
}

void HeldFile::release()
{
    if (fd_ < 0)
        return;
    // Device and inode of the open file are compared with what now stands under the name, so a
    // file that another process put there is not deleted. The descriptor is closed only
    // afterwards: while it is open, the inode number cannot be reused by a new file.
    struct stat mine {};
    struct stat there {};
    const QByteArray native = QFile::encodeName(path_);
    if (::fstat(fd_, &mine) == 0 && ::lstat(native.constData(), &there) == 0 && mine.st_dev == there.st_dev
        && mine.st_ino == there.st_ino)
        ::unlink(native.constData());
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

bool process_running(qint64 pid, QString& name)
{
    name.clear();
    // Zero and negative ids would make kill address process groups. The cast back catches ids too
    // large for pid_t: with 32 bits, 4294967297 would turn into 1 and name a different process.
    if (pid <= 0 || static_cast<qint64>(static_cast<pid_t>(pid)) != pid)
        return false;
    // Signal 0 only tests whether the process exists. EPERM means that it does but belongs to
    // someone else, so it counts as running.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    // Linux names the program of every process here; elsewhere the name stays unknown.
    const QString link = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (!link.isEmpty()) {
        // Linux appends " (deleted)", 10 characters, to the target when the program file was
        // removed or replaced while running. Without the cut it would end up in the name.
        // completeBaseName drops only the last extension: "tool.v2.bin" gives "tool.v2".
        name = QFileInfo(link.endsWith(QLatin1String(" (deleted)")) ? link.chopped(10) : link).completeBaseName();
    } else {
        // The exe link may be unreadable, for instance for another user's process, while comm
        // usually still is; the kernel cuts comm to 15 characters.
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (comm.open(QIODevice::ReadOnly))
            name = QString::fromLocal8Bit(comm.readAll()).trimmed();
    }
    return true;
}

QList<QStringList> files_beneath(const QString& root, const std::function<bool(const QString&)>& wanted)
{
    QList<QStringList> out;
    // The root may itself be a link, hence no O_NOFOLLOW here. A root that cannot be opened gives
    // an empty list, the same as one without matches.
    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return out;
    // The root's status is the reference that is_other_mount compares each folder below with.
    struct stat top {};
    if (::fstat(fd, &top) == 0)
        collect_files(fd, {}, top, wanted, out);
    ::close(fd);
    return out;
}

std::optional<FileId> file_id(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

FolderBeneath::~FolderBeneath()
{
    close();
}

void FolderBeneath::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Resetting to -1 lets open() and the destructor call this again without closing a descriptor
    // number that may since belong to something else.
    fd_ = -1;
}

QString FolderBeneath::open(const QString& root, const QStringList& components, bool create)
{
    close();
    // path_ is set before each step is tried, so after a failed open path() names the folder in
    // question; remove_tree_beneath relies on this. fd_ may then still hold the parent, so the
    // object is ready for file operations only after an empty result.
    path_ = QDir::cleanPath(root);
    fd_ = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        return QStringLiteral("Cannot open folder '%1': %2").arg(root, system_text(errno));
    for (const QString& component : components) {
        if (!is_plain_name(component))
            return QStringLiteral("Cannot open folder '%1': '%2' is not a name within it").arg(path_, component);
        const QByteArray name = QFile::encodeName(component);
        path_ = joined(path_, component);
        int next = open_folder_at(fd_, name);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST means another process created the folder in between. That is fine, since the
            // open that follows checks whatever stands there in the same way.
            if (::mkdirat(fd_, name.constData(), 0777) != 0 && errno != EEXIST)
                return QStringLiteral("Cannot create folder '%1': %2").arg(path_, system_text(errno));
            next = open_folder_at(fd_, name);
        }
        if (next < 0) {
            // Saved first, since fstatat may overwrite errno. With O_DIRECTORY and O_NOFOLLOW
            // together, a link can be reported as ENOTDIR instead of ELOOP, so the entry is looked
            // at to tell a link from a file.
            const int error = errno;
            struct stat st {};
            if (error == ELOOP
                || (error == ENOTDIR && ::fstatat(fd_, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)))
                return link_refusal(path_);
            return QStringLiteral("Cannot create folder '%1': %2").arg(path_, system_text(error));
        }
        ::close(fd_);
        // The parent is closed only after the child is open, because the child is looked up
        // through it. From here on fd_ and path_ name the same folder again.
        fd_ = next;
    }
    return {};
}

QString FolderBeneath::create_file(const QString& name, QFile& file, bool& name_taken)
{
    name_taken = false;
    // name has to be a plain name, since O_NOFOLLOW guards only the last component of what openat
    // is given.
    const int fd = ::openat(fd_, QFile::encodeName(name).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        name_taken = errno == EEXIST;
        return system_text(errno);
    }
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return {};
}

QString FolderBeneath::rename(const QString& from, const QString& to)
{
    // Both names are resolved in the same open folder, so the replacement is atomic: others see
    // either the old file or the new one under the target name.
    if (::renameat(fd_, QFile::encodeName(from).constData(), fd_, QFile::encodeName(to).constData()) == 0)
        return {};
    return QStringLiteral("Cannot replace '%1': %2").arg(joined(path_, to), system_text(errno));
}

QString FolderBeneath::move_to(const QString& from, FolderBeneath& target, const QString& to)
{
    if (::renameat(fd_, QFile::encodeName(from).constData(), target.fd_, QFile::encodeName(to).constData()) == 0)
        return {};
    return QStringLiteral("Cannot replace '%1': %2").arg(joined(target.path_, to), system_text(errno));
}

bool FolderBeneath::remove_file(const QString& name)
{
    // Without AT_REMOVEDIR unlinkat refuses folders. A missing file also gives false.
    return ::unlinkat(fd_, QFile::encodeName(name).constData(), 0) == 0;
}

QString FolderBeneath::open_for_writing(const QString& name, QFile& file)
{
    const QByteArray native = QFile::encodeName(name);
    const QString path = joined(path_, name);
    // Twice at most: once more after something that is no regular file was removed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Removal and opening happen in the same pass, so a FIFO already there needs only one. The
        // second pass runs when the entry changed between the look and the open.
        struct stat st {};
        // A second hard link would carry the truncation and the lines to a file elsewhere.
        if (::fstatat(fd_, native.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) {
            if (S_ISDIR(st.st_mode))
                return QStringLiteral("'%1' is a folder").arg(path);
            if (::unlinkat(fd_, native.constData(), 0) != 0)
                return QStringLiteral("Cannot replace '%1': %2").arg(path, system_text(errno));
        }
        // There is no O_TRUNC here: the file is emptied only after the check on the open
        // descriptor, so a file with a second name is not cut before it is noticed. O_NONBLOCK
        // makes a FIFO without a reader fail with ENXIO instead of waiting.
        const int fd = ::openat(fd_, native.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == ELOOP || errno == ENXIO)
                continue;  // swapped for a link or a FIFO since the look above
            return QStringLiteral("Cannot open '%1': %2").arg(path, system_text(errno));
        }
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
            ::close(fd);
            continue;
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (::ftruncate(fd, 0) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            const QString error = system_text(errno);
            ::close(fd);
            return QStringLiteral("Cannot open '%1': %2").arg(path, error);
        }
        // Once this succeeds, file owns the descriptor and closes it.
        if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return QStringLiteral("Cannot open '%1': %2").arg(path, file.errorString());
        }
        return {};
    }
    return QStringLiteral("Cannot open '%1': something other than a file keeps taking its place").arg(path);
}

QString FolderBeneath::open_for_appending(const QString& name, QFile& file)
{
    const QByteArray native = QFile::encodeName(name);
    const QString path = joined(path_, name);
    const QString refusal = QStringLiteral("'%1' is not a file of its own (a link, a folder, a special file, or a file "
                                           "with another name elsewhere)").arg(path);
    // Used both before and after opening, so the two checks cannot drift apart.
    const auto own_file = [](const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; };
    struct stat st {};
    // Looked at before it is opened (opening a device can act on it), and again once open, since
    // the open file is what gets written.
    if (::fstatat(fd_, native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return QStringLiteral("Cannot open '%1': %2").arg(path, system_text(errno));
    if (!own_file(st))
        return refusal;
    // Without O_CREAT a file that vanished since the look is a failure and is not made anew.
    // O_APPEND puts each write at the current end, even when another process writes to the file
    // too.
    const int fd = ::openat(fd_, native.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP || errno == ENXIO ? refusal : QStringLiteral("Cannot open '%1': %2").arg(path, system_text(errno));
    const int flags = ::fcntl(fd, F_GETFL);
    // The check on the open descriptor comes before anything is written; a file that gained a
    // second name in between is closed unchanged.
    if (::fstat(fd, &st) != 0 || !own_file(st) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return refusal;
    }
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QStringLiteral("Cannot open '%1': %2").arg(path, file.errorString());
    }
    return {};
}

QString flush_to_disk(QFile& file)
{
    // Order matters: flush hands Qt's own buffer to the system, and fsync can only put on the disk
    // what the system already has.
    if (!file.flush() || ::fsync(file.handle()) != 0)
        return file.error() != QFileDevice::NoError ? file.errorString() : system_text(errno);
    return {};
}

QString add_owner_execute(QFile& file)
{
    struct stat st {};
    // st_mode also holds the file type, so the mask keeps just the permission bits: 0100644
    // becomes 0644 and then 0744. Working on the open handle changes this file even if its name
    // was taken over.
    if (::fstat(file.handle(), &st) != 0 || ::fchmod(file.handle(), (st.st_mode & 07777) | S_IXUSR) != 0)
        return system_text(errno);
    return {};
}

void FolderBeneath::remove_tree(const QString& name, RemoveResult& out)
{
    // The null top marks this entry as the target, so it is removed even when it is on another
    // device than its parent folder; only folders inside it are tested for being mounts.
    remove_entry(fd_, QFile::encodeName(name), joined(path_, name), nullptr, out);
}

}  // namespace platform
#endif
