// Where things may lie relative to the game directory, judged on the file system rather than on path texts.
#include "rules/containment.h"

#include "platform/platform.h"
#include "platform/safe_files.h"

#include <QDir>
#include <QFileInfo>

bool resolves_inside(const QString& path, const QString& folder)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    const QString resolved_folder = QFileInfo(folder).canonicalFilePath();
    if (resolved.isEmpty() || resolved_folder.isEmpty())
        return false;
    // Windows compares paths without letter case.
    const Qt::CaseSensitivity sensitivity = platform::is_windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const QString prefix = resolved_folder.endsWith(QLatin1Char('/')) ? resolved_folder : resolved_folder + QLatin1Char('/');
    return resolved.startsWith(prefix, sensitivity) && resolved.size() > prefix.size();
}

bool is_same_or_holds(const QString& folder, const QString& inner)
{
    const std::optional<platform::FileId> folder_id = platform::file_id(folder);
    const QString resolved_inner = QFileInfo(inner).canonicalFilePath();
    if (!folder_id || resolved_inner.isEmpty())
        return false;
    QDir step(resolved_inner);
    do {
        if (platform::file_id(step.path()) == folder_id)
            return true;
    } while (step.cdUp());
    return false;
}
