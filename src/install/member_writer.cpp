// Writing one archive member below the game directory through a temporary name, never through a link.
#include "install/member_writer.h"

#include "core/paths.h"
#include "core/write_fully.h"
#include "install/update_leftovers.h"

#include <QDir>
#include <QFile>

#include <algorithm>

QString StagedMember::commit()
{
    const QString error = folder.rename(temporary, name);
    if (!error.isEmpty())
        folder.remove_file(temporary);
    temporary.clear();
    return error;
}

StagedMember::~StagedMember()
{
    if (!temporary.isEmpty())
        folder.remove_file(temporary);
}

QString stage_member(release::MemberData& data, const release::Member& member, const QString& extract_dir,
                     StagedMember& staged)
{
    const QStringList& components = member.components;
    const QString target = path_join(extract_dir, components.join(QDir::separator()));
    platform::FolderBeneath& folder = staged.folder;
    QString error = folder.open(extract_dir, components.mid(0, components.size() - 1), true);
    if (!error.isEmpty())
        return error;
    QFile out;
    QString temporary;
    for (int attempt = 0;; ++attempt) {
        temporary = new_temporary_name();
        bool taken = false;
        error = folder.create_file(temporary, out, taken);
        if (error.isEmpty())
            break;
        if (!taken || attempt >= 16)
            return QStringLiteral("Cannot create '%1': %2").arg(target, error);
    }
    staged.temporary = temporary;
    staged.name = components.last();
    auto write_failure = [&](const char* bytes, qint64 size) {
        const QString reason = write_fully(out, bytes, size);
        return reason.isEmpty() ? QString() : QStringLiteral("Cannot write '%1': %2").arg(target, reason);
    };

    if (member.is_link) {
        // Never created as a link: the link text becomes the file's content, so nothing can point
        // outside the game directory.
        const QString failure = write_failure(member.link_text.constData(), member.link_text.size());
        if (!failure.isEmpty())
            return failure;
    }
    // Blocks straight from libarchive's buffers (no copy of our own). ZIP members come as one run
    // of bytes; a gap in the offsets (a sparse entry) is filled with zeros all the same.
    static const char zeros[4096] = {};
    qint64 written = 0;
    const char* block = nullptr;
    qint64 size = 0;
    qint64 offset = 0;
    while (data.next(block, size, offset)) {
        while (written < offset) {
            const qint64 gap = std::min<qint64>(offset - written, sizeof zeros);
            const QString failure = write_failure(zeros, gap);
            if (!failure.isEmpty())
                return failure;
            written += gap;
        }
        const QString failure = write_failure(block, size);
        if (!failure.isEmpty())
            return failure;
        written += size;
    }
    // A damaged member: nothing of it stays, and the walk reports why.
    if (data.failed())
        return QStringLiteral("damaged member");

    // Without an execute bit no extracted game could start on a POSIX system. Members made on
    // Windows carry no Unix mode; libarchive then reports 0664 (0444 when read-only), never an
    // execute bit. Nothing else of the recorded permissions is applied.
    if (member.executable) {
        const QString reason = platform::add_owner_execute(out);
        if (!reason.isEmpty())
            return QStringLiteral("Cannot write '%1': %2").arg(target, reason);
    }
    out.close();
    if (out.error() != QFileDevice::NoError)
        return QStringLiteral("Cannot write '%1': %2").arg(target, out.errorString());
    return {};
}

QString write_member(release::MemberData& data, const release::Member& member, const QString& extract_dir)
{
    StagedMember staged;
    const QString error = stage_member(data, member, extract_dir, staged);
    return error.isEmpty() ? staged.commit() : error;
}
