// Windows forms of file identity and the link-proof file operations: reparse points (links, junctions, mounted volumes) are never entered.
#ifdef _WIN32
#include "platform/safe_files.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>
#include <io.h>

namespace platform {

namespace {

// The extended-length form (\\?\C:\..., \\?\UNC\server\share\...) lifts the limit of 260
// characters on a whole path, which a game's deep folders under a profile folder reach. The system
// takes such a path literally, so it is cleaned first ("." and ".." resolved); a trailing
// separator stays, since some calls need one.
std::wstring wide(const QString& path)
{
    const bool trailing = path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'));
    QString native = QDir::toNativeSeparators(QDir::cleanPath(path));
    if (trailing && !native.endsWith(QLatin1Char('\\')))
        native += QLatin1Char('\\');
    if (native.startsWith(QStringLiteral("\\\\?\\")) || native.startsWith(QStringLiteral("\\\\.\\")))
        return native.toStdWString();
    if (native.startsWith(QStringLiteral("\\\\")))
        return (QStringLiteral("\\\\?\\UNC\\") + native.mid(2)).toStdWString();
    if (native.size() >= 3 && native.at(1) == QLatin1Char(':') && native.at(2) == QLatin1Char('\\'))
        return (QStringLiteral("\\\\?\\") + native).toStdWString();
    return native.toStdWString();
}

QString system_text(DWORD error)
{
    wchar_t* buffer = nullptr;
    const DWORD size = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text = size > 0 ? QString::fromWCharArray(buffer, static_cast<int>(size)).trimmed() : QString::number(error);
    LocalFree(buffer);
    return text;
}

QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')) ? folder + name
                                                                                    : folder + QLatin1Char('\\') + name;
}

QString link_refusal(const QString& path)
{
    return QStringLiteral("'%1' is a link; links inside the game directory are never followed").arg(path);
}

// Opens a handle to the entry itself: FILE_FLAG_OPEN_REPARSE_POINT keeps a link from being followed.
HANDLE open_entry(const QString& path, bool follow)
{
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

// A folder holding a mounted volume (a reparse point that resolves to a volume name).
bool is_mounted_volume(const QString& path)
{
    wchar_t volume[MAX_PATH];
    const std::wstring folder = wide(joined(path, QString()));
    return GetVolumeNameForVolumeMountPointW(folder.c_str(), volume, MAX_PATH) != 0;
}

bool remove_entry(const QString& path, bool is_top, RemoveResult& out)
{
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return true;
        out.error = QStringLiteral("Cannot remove '%1': %2").arg(path, system_text(error));
        return false;
    }
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (folder && reparse && !is_top && is_mounted_volume(path)) {
        out.mounts_left << path;
        return false;
    }
    if (folder && !reparse) {
        bool all_gone = true;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(wide(joined(path, QStringLiteral("*"))).c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const QString name = QString::fromWCharArray(found.cFileName);
                if (name == QLatin1String(".") || name == QLatin1String(".."))
                    continue;
                all_gone = remove_entry(joined(path, name), false, out) && all_gone;
            } while (out.error.isEmpty() && FindNextFileW(search, &found));
            FindClose(search);
        }
        if (!all_gone)
            return false;
    }
    // A link or junction to a folder is a folder entry of its own: RemoveDirectory takes the link only.
    const BOOL removed = folder ? RemoveDirectoryW(wide(path).c_str()) : DeleteFileW(wide(path).c_str());
    if (removed)
        return true;
    out.error = QStringLiteral("Cannot remove '%1': %2").arg(path, system_text(GetLastError()));
    return false;
}

qint64 to_ms_since_epoch(const FILETIME& time)
{
    const quint64 ticks = (static_cast<quint64>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<qint64>(ticks / 10000) - 11644473600000LL;  // from 1601 to 1970
}

void collect_files(const QString& folder, const QStringList& prefix, const std::function<bool(const QString&)>& wanted,
                   QList<QStringList>& out)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide(joined(folder, QStringLiteral("*"))).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        // Links, junctions and mounted volumes are all reparse points: none is entered.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            collect_files(joined(folder, name), prefix + QStringList{name}, wanted, out);
        else if (wanted(name))
            out.append(prefix + QStringList{name});
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

EntryStatus entry_status(const QString& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data))
        return {};
    EntryKind kind = EntryKind::File;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        kind = EntryKind::Other;
    else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        kind = EntryKind::Folder;
    // The count of names needs a handle; the entry itself is opened, never what a link points to.
    qint64 links = 0;
    HANDLE handle = open_entry(path, false);
    if (handle != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(handle, &info))
            links = static_cast<qint64>(info.nNumberOfLinks);
        CloseHandle(handle);
    }
    return {kind, to_ms_since_epoch(data.ftLastWriteTime), links};
}

QString open_regular_file(const QString& path, QFile& file)
{
    // The entry itself (never what a link points to), held without FILE_SHARE_DELETE while the file is
    // opened by its path: nobody can rename, remove or replace it meanwhile, so the file opened is the
    // one checked here.
    HANDLE held = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return system_text(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    QString error;
    if (!GetFileInformationByHandle(held, &info))
        error = system_text(GetLastError());
    else if (GetFileType(held) != FILE_TYPE_DISK
             || (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        error = QStringLiteral("it is not a regular file");
    if (error.isEmpty()) {
        file.setFileName(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            error = file.errorString();
    }
    CloseHandle(held);
    return error;
}

HeldFile::~HeldFile()
{
    release();
}

QString HeldFile::create(const QString& path, const QByteArray& content, bool& name_taken)
{
    release();
    name_taken = false;
    // Shared for reading only: while it is open, no other process can remove or rewrite it.
    HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        name_taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED
            || error == ERROR_SHARING_VIOLATION;
        return system_text(error);
    }
    DWORD written = 0;
    if (!WriteFile(handle, content.constData(), static_cast<DWORD>(content.size()), &written, nullptr)
        || written != static_cast<DWORD>(content.size())) {
        const QString error = system_text(GetLastError());
        CloseHandle(handle);
        DeleteFileW(wide(path).c_str());
        return error;
    }
    handle_ = handle;
    path_ = path;
    return {};
}

bool HeldFile::held() const
{
    return handle_ != nullptr;
}

void HeldFile::touch()
{
    if (handle_ == nullptr)
        return;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    SetFileTime(static_cast<HANDLE>(handle_), nullptr, nullptr, &now);
}

void HeldFile::release()
{
    if (handle_ == nullptr)
        return;
    // Nobody could remove or replace it while it was open: the name is still this file's.
    CloseHandle(static_cast<HANDLE>(handle_));
    DeleteFileW(wide(path_).c_str());
    handle_ = nullptr;
    path_.clear();
}

bool process_running(qint64 pid, QString& name)
{
    name.clear();
    if (pid <= 0 || pid > 0xFFFFFFFFLL)
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED;  // another user's process: it runs
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    wchar_t image[32768];
    DWORD size = sizeof(image) / sizeof(image[0]);
    if (running && QueryFullProcessImageNameW(process, 0, image, &size))
        name = QFileInfo(QString::fromWCharArray(image, static_cast<int>(size))).completeBaseName();
    CloseHandle(process);
    return running;
}

QList<QStringList> files_beneath(const QString& root, const std::function<bool(const QString&)>& wanted)
{
    QList<QStringList> out;
    collect_files(QDir::toNativeSeparators(QDir::cleanPath(root)), {}, wanted, out);
    return out;
}

std::optional<FileId> file_id(const QString& path)
{
    HANDLE handle = open_entry(path, true);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!ok)
        return std::nullopt;
    return FileId{info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

FolderBeneath::~FolderBeneath() = default;

void FolderBeneath::close() {}

// Windows offers no openat: each component is checked by path, so a link swapped in between two
// steps is not caught; one that is already there is.
QString FolderBeneath::open(const QString& root, const QStringList& components, bool create)
{
    path_ = QDir::toNativeSeparators(QDir::cleanPath(root));
    if (!QFileInfo(root).isDir())
        return QStringLiteral("Cannot open folder '%1'").arg(root);
    for (const QString& component : components) {
        if (!is_plain_name(component))
            return QStringLiteral("Cannot open folder '%1': '%2' is not a name within it").arg(path_, component);
        path_ = joined(path_, component);
        DWORD attributes = GetFileAttributesW(wide(path_).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES && create) {
            if (!CreateDirectoryW(wide(path_).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                return QStringLiteral("Cannot create folder '%1': %2").arg(path_, system_text(GetLastError()));
            attributes = GetFileAttributesW(wide(path_).c_str());
        }
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return QStringLiteral("Cannot create folder '%1': %2").arg(path_, system_text(GetLastError()));
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return link_refusal(path_);
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return QStringLiteral("Cannot create folder '%1': Not a folder").arg(path_);
    }
    return {};
}

QString FolderBeneath::create_file(const QString& name, QFile& file, bool& name_taken)
{
    file.setFileName(joined(path_, name));
    name_taken = false;
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return {};
    name_taken = QFileInfo::exists(file.fileName()) || QFileInfo(file.fileName()).isSymLink();
    return file.errorString();
}

QString FolderBeneath::rename(const QString& from, const QString& to)
{
    if (MoveFileExW(wide(joined(path_, from)).c_str(), wide(joined(path_, to)).c_str(), MOVEFILE_REPLACE_EXISTING))
        return {};
    return QStringLiteral("Cannot replace '%1': %2").arg(joined(path_, to), system_text(GetLastError()));
}

QString FolderBeneath::move_to(const QString& from, FolderBeneath& target, const QString& to)
{
    if (MoveFileExW(wide(joined(path_, from)).c_str(), wide(joined(target.path_, to)).c_str(), MOVEFILE_REPLACE_EXISTING))
        return {};
    return QStringLiteral("Cannot replace '%1': %2").arg(joined(target.path_, to), system_text(GetLastError()));
}

bool FolderBeneath::remove_file(const QString& name)
{
    return DeleteFileW(wide(joined(path_, name)).c_str()) != 0;
}

QString FolderBeneath::open_for_writing(const QString& name, QFile& file)
{
    const QString path = joined(path_, name);
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A link to a folder is a folder entry of its own; either way only the link goes.
        const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(wide(path).c_str())
                                                                         : DeleteFileW(wide(path).c_str());
        if (!removed)
            return QStringLiteral("Cannot replace '%1': %2").arg(path, system_text(GetLastError()));
    } else if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return QStringLiteral("'%1' is a folder").arg(path);
    } else if (attributes != INVALID_FILE_ATTRIBUTES && entry_status(path).links > 1) {
        // A second hard link would carry the truncation and the new content to a file elsewhere.
        if (!DeleteFileW(wide(path).c_str()))
            return QStringLiteral("Cannot replace '%1': %2").arg(path, system_text(GetLastError()));
    }
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return QStringLiteral("Cannot open '%1': %2").arg(path, file.errorString());
    return {};
}

QString FolderBeneath::open_for_appending(const QString& name, QFile& file)
{
    const QString path = joined(path_, name);
    const QString refusal = QStringLiteral("'%1' is not a file of its own (a link, a folder, a special file, or a file "
                                           "with another name elsewhere)").arg(path);
    // The entry itself, held without FILE_SHARE_DELETE while the file is opened by its path: nobody
    // can rename, remove or replace it meanwhile, so the file opened is the one checked here.
    HANDLE held = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return QStringLiteral("Cannot open '%1': %2").arg(path, system_text(GetLastError()));
    const auto own_file = [held] {
        BY_HANDLE_FILE_INFORMATION info;
        return GetFileInformationByHandle(held, &info) && GetFileType(held) == FILE_TYPE_DISK
            && (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0
            && info.nNumberOfLinks == 1;
    };
    QString error;
    if (!own_file()) {
        error = refusal;
    } else {
        file.setFileName(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            error = QStringLiteral("Cannot open '%1': %2").arg(path, file.errorString());
        else if (!own_file())  // a hard link made while it was being opened
            error = refusal;
        if (!error.isEmpty())
            file.close();
    }
    CloseHandle(held);
    return error;
}

QString flush_to_disk(QFile& file)
{
    if (!file.flush())
        return file.errorString();
    // Qt gives no descriptor for some files it opened by name; those are left to the system.
    if (file.handle() < 0)
        return {};
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle))
        return system_text(GetLastError());
    return {};
}

QString add_owner_execute(QFile&)
{
    return {};
}

void FolderBeneath::remove_tree(const QString& name, RemoveResult& out)
{
    remove_entry(joined(path_, name), true, out);
}

}  // namespace platform
#endif
