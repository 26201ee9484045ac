// POSIX forms of file identity and the link-proof file operations: every step goes through *at calls with O_NOFOLLOW.
#ifndef _WIN32
#include "platform/safe_files.h"

#include <QDir>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

namespace {

QString system_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString joined(const QString& folder, const QString& name)
{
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
    if (::fstat(fd, &st) != 0 || st.st_dev != top.st_dev)
        return true;
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0
        && (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return false;
}

std::vector<QByteArray> folder_entries(int fd)
{
    std::vector<QByteArray> names;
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
    const int fd = open_folder_at(dirfd, name);
    if (fd < 0) {
        out.error = QStringLiteral("Cannot remove directory '%1': %2").arg(path, system_text(errno));
        return false;
    }
    if (top != nullptr && is_other_mount(fd, *top)) {
        ::close(fd);
        out.mounts_left << path;
        return false;
    }
    bool all_gone = true;
    for (const QByteArray& entry : folder_entries(fd)) {
        const QString entry_path = joined(path, QFile::decodeName(entry));
        all_gone = remove_entry(fd, entry, entry_path, top != nullptr ? top : &st, out) && all_gone;
        if (!out.error.isEmpty())
            break;
    }
    ::close(fd);
    if (!all_gone)
        return false;
    if (::unlinkat(dirfd, name.constData(), AT_REMOVEDIR) == 0)
        return true;
    out.error = QStringLiteral("Cannot remove directory '%1': %2").arg(path, system_text(errno));
    return false;
}

}  // namespace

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
    fd_ = -1;
}

QString FolderBeneath::open(const QString& root, const QStringList& components, bool create)
{
    close();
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
            if (::mkdirat(fd_, name.constData(), 0777) != 0 && errno != EEXIST)
                return QStringLiteral("Cannot create folder '%1': %2").arg(path_, system_text(errno));
            next = open_folder_at(fd_, name);
        }
        if (next < 0) {
            const int error = errno;
            struct stat st {};
            if (error == ELOOP
                || (error == ENOTDIR && ::fstatat(fd_, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)))
                return link_refusal(path_);
            return QStringLiteral("Cannot create folder '%1': %2").arg(path_, system_text(error));
        }
        ::close(fd_);
        fd_ = next;
    }
    return {};
}

QString FolderBeneath::create_file(const QString& name, QFile& file, bool& name_taken)
{
    name_taken = false;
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
    if (::renameat(fd_, QFile::encodeName(from).constData(), fd_, QFile::encodeName(to).constData()) == 0)
        return {};
    return QStringLiteral("Cannot replace '%1': %2").arg(joined(path_, to), system_text(errno));
}

bool FolderBeneath::remove_file(const QString& name)
{
    return ::unlinkat(fd_, QFile::encodeName(name).constData(), 0) == 0;
}

QString add_owner_execute(QFile& file)
{
    struct stat st {};
    if (::fstat(file.handle(), &st) != 0 || ::fchmod(file.handle(), (st.st_mode & 07777) | S_IXUSR) != 0)
        return system_text(errno);
    return {};
}

void FolderBeneath::remove_tree(const QString& name, RemoveResult& out)
{
    remove_entry(fd_, QFile::encodeName(name), joined(path_, name), nullptr, out);
}

}  // namespace platform
#endif
