// Windows forms of file identity and the link-proof file operations: reparse points (links, junctions, mounted volumes) are never entered.
#ifdef _WIN32
#include "platform/safe_files.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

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

}  // namespace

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

bool FolderBeneath::remove_file(const QString& name)
{
    return DeleteFileW(wide(joined(path_, name)).c_str()) != 0;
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
