// The window's plain rules: web links and folder creation.
#include "rules/domain_rules.h"

#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace rules {

bool is_web_link(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QString create_directory(const QString& directory)
{
    const QFileInfo info(directory);
    if (info.exists() && !info.isDir())
        return QStringLiteral("A file with that name already exists");
    if (QDir().mkpath(directory))
        return {};
    // Name the first ancestor that exists, which is the one refusing the new folder.
    QFileInfo ancestor(QFileInfo(directory).absolutePath());
    while (!ancestor.exists() && !ancestor.isRoot() && ancestor.absoluteFilePath() != ancestor.absolutePath())
        ancestor = QFileInfo(ancestor.absolutePath());
    if (ancestor.exists() && !ancestor.isDir())
        return QString("Not a directory: %1").arg(QDir::toNativeSeparators(ancestor.absoluteFilePath()));
    if (ancestor.exists() && !platform::is_writable(ancestor.absoluteFilePath()))
        return QString("Permission denied: %1").arg(QDir::toNativeSeparators(ancestor.absoluteFilePath()));
    return QStringLiteral("The directory could not be created");
}

}  // namespace rules
