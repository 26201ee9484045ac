// The extraction task: reads the ZIP archive with libarchive and writes each member below the game directory.
#include "tasks/update_extract_worker.h"

#include "tasks/disk_room.h"

#include "install/member_writer.h"

#include "core/logging.h"
#include "core/paths.h"
#include "core/write_fully.h"
#include "install/update_leftovers.h"
#include "platform/platform.h"
#include "platform/safe_files.h"
#include "release/archive_walk.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace {

// A member written under a temporary name in its folder, renamed into place by commit(); removed
// unless committed. The folder stays open meanwhile, so the rename happens in the folder checked.
class StagedMember : public release::StagedFile {
public:
    QString commit() override
    {
        const QString error = folder.rename(temporary, name);
        if (!error.isEmpty())
            folder.remove_file(temporary);
        temporary.clear();
        return error;
    }
    ~StagedMember() override
    {
        if (!temporary.isEmpty())
            folder.remove_file(temporary);
    }

    platform::FolderBeneath folder;
    QString temporary;  // empty once renamed or removed
    QString name;
};

// Writes one member to a temporary file in its folder, left in `staged` for the rename into place,
// so a failure never leaves a partial file under the member's name. The folders on the way are
// entered without following links, so a link already in the game directory cannot lead the member
// outside. Returns the failure's text, or an empty text.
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

}  // namespace

// Through a temporary name, renamed into place at once (see member_writer.h).
QString write_member(release::MemberData& data, const release::Member& member, const QString& extract_dir)
{
    StagedMember staged;
    const QString error = stage_member(data, member, extract_dir, staged);
    return error.isEmpty() ? staged.commit() : error;
}

UpdateExtractWorker::UpdateExtractWorker(const QString& zip_path, const QString& extract_dir)
    : WorkerTask(false), zip_path(zip_path), extract_dir(extract_dir)
{
}

void UpdateExtractWorker::log_cancel_request()
{
    LOG_WARNING(QStringLiteral("Update extraction cancel requested."));
}

void UpdateExtractWorker::report_unexpected(const QString& text)
{
    LOG_CRITICAL(QStringLiteral("Unexpected error during extraction: %1").arg(text));
    fail(QStringLiteral("Unexpected Error"), text);
}

void UpdateExtractWorker::clean_up()
{
    cleanup_zip_file();
}

void UpdateExtractWorker::cleanup_zip_file()
{
    const QFileInfo info(zip_path);
    if (!info.exists() && !info.isSymLink())
        return;
    QFile file(zip_path);
    if (file.remove())
        LOG_INFO(QStringLiteral("Removed zip file: %1").arg(zip_path));
    else
        LOG_ERROR(QStringLiteral("Could not remove zip file '%1': %2").arg(zip_path, file.errorString()));
}

namespace {

// Puts each member below the extraction folder: folders entered or made without following links,
// files written through a temporary name.
class ExtractionSink : public release::MemberSink {
public:
    explicit ExtractionSink(const QString& extract_dir) : extract_dir_(extract_dir) {}

    QString add_folder(const release::Member& member) override
    {
        platform::FolderBeneath folder;
        return folder.open(extract_dir_, member.components, true);
    }

    QString add_file(const release::Member& member, release::MemberData& data) override
    {
        return write_member(data, member, extract_dir_);
    }

    // Every member goes to a file of its own through a folder opened for it: nothing is shared.
    bool takes_members_concurrently() const override { return true; }

    QString stage_file(const release::Member& member, release::MemberData& data,
                       std::unique_ptr<release::StagedFile>& staged) override
    {
        auto written = std::make_unique<StagedMember>();
        const QString error = stage_member(data, member, extract_dir_, *written);
        if (error.isEmpty())
            staged = std::move(written);
        return error;
    }

private:
    QString extract_dir_;
};

}  // namespace

void UpdateExtractWorker::work()
{
    LOG_INFO(QStringLiteral("Starting extraction of %1 to %2").arg(zip_path, extract_dir));
    Q_EMIT signals->result(QVariant(QStringLiteral("extract_start")));
    // Judged before anything is unpacked: a game that does not fit stays as it was.
    if (const std::optional<qint64> unpacked = release::unpacked_size_of(zip_path)) {
        const QString shortfall = space_shortfall(extract_dir, *unpacked);
        if (!shortfall.isEmpty()) {
            fail(QStringLiteral("Disk Space Error"), shortfall);
            return;
        }
    }
    ExtractionSink sink(extract_dir);
    const release::WalkEnding end = release::walk_archive(zip_path, sink, cancel_flag(), [this](int percent) {
        Q_EMIT signals->progress(percent);
    });
    switch (end.outcome) {
    case release::WalkOutcome::Complete:
        Q_EMIT signals->result(QVariant(QStringLiteral("extract_complete")));
        break;
    case release::WalkOutcome::Cancelled:
        fail(QStringLiteral("Cancelled"), QStringLiteral("Extraction cancelled by user."));
        break;
    case release::WalkOutcome::BadArchive:
        LOG_ERROR(QStringLiteral("Error during extraction: %1").arg(end.text));
        fail(QStringLiteral("Extraction Error"), QStringLiteral("Could not extract files: %1").arg(end.text));
        break;
    case release::WalkOutcome::Unsupported:
        report_unexpected(end.text);
        break;
    }
}
