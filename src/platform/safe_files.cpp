// The parts of the link-proof file operations that are the same on every platform.
#include "platform/safe_files.h"

#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>

namespace platform {

std::optional<QByteArray> read_regular_file(const QString& path, qint64 max_bytes, QString& error)
{
    QFile file;
    error = open_regular_file(path, file);
    if (!error.isEmpty())
        return std::nullopt;
    // The size is taken once from the open file and bounds both the buffer and the loop, so bytes
    // appended later are left out.
    const qint64 size = file.size();
    if (size > max_bytes) {
        error = QStringLiteral("it is larger than %1 bytes").arg(max_bytes);
        return std::nullopt;
    }
    QByteArray bytes(static_cast<int>(size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const qint64 got = file.read(bytes.data() + done, size - done);
        if (got < 0) {
            error = file.errorString();
            return std::nullopt;
        }
        if (got == 0)
            break;
        done += got;
    }
    // Cuts off the uninitialized tail when the file shrank during the read and the loop ended
    // early: with size 100 and 60 bytes read, 60 are returned.
    bytes.truncate(static_cast<int>(done));
    return bytes;
}

bool is_plain_name(const QString& name)
{
    // A backslash separates folders only on Windows; on POSIX it is an ordinary character of a
    // name.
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
    // Opens all but the last name: for below {a, b, c} the folder is root/a/b and the entry is c.
    // When a folder cannot be opened, path() names it. The test below needs isSymLink too, because
    // exists() follows links and reports a dangling one as missing.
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
    // cleanPath drops a trailing slash, so "/a/b/" gives the name b and not an empty one; "/"
    // still gives none and is refused.
    const QFileInfo target(QDir::cleanPath(QDir::fromNativeSeparators(path)));
    const QString name = target.fileName();
    if (name.isEmpty() || name == QLatin1String(".."))
        return {QStringLiteral("Cannot remove '%1': not a folder below another").arg(QDir::toNativeSeparators(path)), {}};
    return remove_tree_beneath(target.absolutePath(), {name});
}

}  // namespace platform
