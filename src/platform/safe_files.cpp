// The parts of the link-proof file operations that are the same on every platform.
#include "platform/safe_files.h"

#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>

namespace platform {

bool is_plain_name(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
        && !(is_windows && name.contains(QLatin1Char('\\')));
}

RemoveResult remove_tree_beneath(const QString& root, const QStringList& below)
{
    RemoveResult out;
    if (below.isEmpty() || !is_plain_name(below.last())) {
        out.error = QStringLiteral("Cannot remove '%1': no entry named below it").arg(root);
        return out;
    }
    FolderBeneath parent;
    const QString error = parent.open(root, below.mid(0, below.size() - 1), false);
    if (!error.isEmpty()) {
        // A folder missing on the way means there is nothing to remove.
        if (!QFileInfo::exists(parent.path()) && !QFileInfo(parent.path()).isSymLink())
            return out;
        out.error = error;
        return out;
    }
    parent.remove_tree(below.last(), out);
    return out;
}

RemoveResult remove_tree(const QString& path)
{
    const QFileInfo target(QDir::cleanPath(QDir::fromNativeSeparators(path)));
    const QString name = target.fileName();
    if (name.isEmpty() || name == QLatin1String(".."))
        return {QStringLiteral("Cannot remove '%1': not a folder below another").arg(QDir::toNativeSeparators(path)), {}};
    return remove_tree_beneath(target.absolutePath(), {name});
}

}  // namespace platform
