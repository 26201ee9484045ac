// The parts of the link-proof file operations that are the same on every platform.
#include "platform/safe_files.h"

#include <QDir>
#include <QFileInfo>

namespace platform {

RemoveResult remove_tree(const QString& path)
{
    const QFileInfo target(QDir::cleanPath(QDir::fromNativeSeparators(path)));
    const QString name = target.fileName();
    if (name.isEmpty() || name == QLatin1String(".."))
        return {QStringLiteral("Cannot remove '%1': not a folder below another").arg(QDir::toNativeSeparators(path)), {}};
    return remove_tree_beneath(target.absolutePath(), {name});
}

}  // namespace platform
