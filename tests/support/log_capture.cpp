// Log capture for tests: launcher.log in a temporary folder.
#include "support/log_capture.h"

#include "logging.h"

#include <QDir>
#include <QFile>

LogCapture::LogCapture()
{
    logging_configure(dir_.path());
}

LogCapture::~LogCapture()
{
    logging_shutdown_files();
}

QString LogCapture::text() const
{
    QFile file(QDir(dir_.path()).filePath(QStringLiteral("launcher.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QStringList LogCapture::lines_containing(const QString& needle) const
{
    QStringList found;
    for (const QString& line : text().split(QLatin1Char('\n')))
        if (line.contains(needle))
            found << line;
    return found;
}
