// Windows forms of the OS-dependent test helpers.
#ifdef _WIN32
#include "support/test_os.h"

#include <QDir>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

// Windows has no account that bypasses a folder's ACL the way root does (and Wine maps files to
// the host user's permissions, so the plain test user is refused as on Linux).
bool running_as_root()
{
    return false;
}

bool send_signal(qint64, int)
{
    return false;
}

int open_capture_file(const QString& path)
{
    return ::_wopen(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                    _O_WRONLY | _O_CREAT | _O_TRUNC | _O_NOINHERIT | _O_BINARY, _S_IREAD | _S_IWRITE);
}

FileSizeLimit::FileSizeLimit(qint64)
{
}

FileSizeLimit::~FileSizeLimit() = default;

bool FileSizeLimit::supported()
{
    return false;
}
#endif
