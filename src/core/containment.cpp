// Whether one path lies inside another, by text, with links resolved, or by file identity.
#include "core/containment.h"

#include "platform/safe_files.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

// Two ways to judge containment: path_holds compares cleaned text and never touches the disk,
// while is_same_or_holds climbs the real folders and compares file identities. resolved_path
// prepares text for the first where links matter.
bool path_holds(const QString& folder, const QString& inner, bool or_same, Qt::CaseSensitivity sensitivity)
{
    const QString outer = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    const QString candidate = QDir::cleanPath(QDir::fromNativeSeparators(inner));
    if (outer.isEmpty() || candidate.isEmpty())
        return false;
    if (outer.compare(candidate, sensitivity) == 0)
        return or_same;
    // A root ("/", "C:/") already ends in its separator.
    const QString prefix = outer.endsWith(QLatin1Char('/')) ? outer : outer + QLatin1Char('/');
    return candidate.size() > prefix.size() && candidate.startsWith(prefix, sensitivity);
}

QString resolved_path(const QString& path)
{
    QFileInfo info(QFileInfo(path).absoluteFilePath());
    QStringList rest;
    // Climbs to the nearest existing ancestor, keeping the missing names in order: for "/a/b/c"
    // with only "/a" present, rest becomes b, c.
    while (!info.exists() && !info.isRoot()) {
        rest.prepend(info.fileName());
        info = QFileInfo(info.absolutePath());
    }
    QString base = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    for (const QString& part : rest)
        base = QDir::cleanPath(base + QLatin1Char('/') + part);
    return base;
}

bool is_same_or_holds(const QString& folder, const QString& inner)
{
    // Both paths must exist; otherwise there is no identity or canonical path to compare, and the
    // answer is false.
    const std::optional<platform::FileId> folder_id = platform::file_id(folder);
    const QString resolved_inner = QFileInfo(inner).canonicalFilePath();
    if (!folder_id || resolved_inner.isEmpty())
        return false;
    QDir step(resolved_inner);
    // Tests inner itself before climbing; cdUp() fails at the root and ends the loop.
    do {
        if (platform::file_id(step.path()) == folder_id)
            return true;
    } while (step.cdUp());
    return false;
}
