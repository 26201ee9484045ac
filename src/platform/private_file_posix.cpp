// POSIX form of the owner-only file: created with mode 0600 in one step, so no other reader can open it first.
#ifndef _WIN32
#include "platform/private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

QString create_private_file(const QString& path, QFile& file)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // The umask can only take bits away; 0600 stands whatever it is.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return {};
}

}  // namespace platform
#endif
