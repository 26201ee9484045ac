// The launcher installer per platform: the NSIS installer's silent, per-user command line on Windows.
#include "platform/self_update.h"

#include "platform/process.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace platform {

QString launcher_installer_platform()
{
#if defined(_WIN32) && defined(_WIN64)
    return QStringLiteral("windows-x64");
#else
    return QString();
#endif
}

QString launcher_installer_file_name()
{
#ifdef _WIN32
    return QStringLiteral("vorlan-launcher-setup.exe");
#else
    return QStringLiteral("vorlan-launcher-setup");
#endif
}

QString start_launcher_installer(const QString& path, qint64 wait_for_pid)
{
#ifndef _WIN32
    // Downloads are written without the execute bit; only the owner may run the verified file.
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return QStringLiteral("cannot make %1 executable").arg(path);
#endif
    // /S: the NSIS installer's silent switch (it installs per user, so nothing asks for rights);
    // /WAITPID: the process it waits for before replacing the launcher's files.
    const QStringList arguments{QStringLiteral("/S"), QStringLiteral("/WAITPID=%1").arg(wait_for_pid)};
    const StartResult started = start_detached(path, QFileInfo(path).absolutePath(), arguments);
    return started.process ? QString() : started.error;
}

}  // namespace platform
