// The extraction task: reads the ZIP archive with libarchive and writes each member below the game directory.
#include "tasks/update_extract_worker.h"

#include "tasks/disk_room.h"

#include "core/logging.h"
#include "install/member_writer.h"
#include "platform/safe_files.h"
#include "release/archive_walk.h"

#include <QFile>
#include <QFileInfo>

UpdateExtractWorker::UpdateExtractWorker(const QString& zip_path, const QString& extract_dir)
    : zip_path(zip_path), extract_dir(extract_dir)
{
}

void UpdateExtractWorker::log_cancel_request()
{
    LOG_WARNING(QStringLiteral("Update extraction cancel requested."));
}

void UpdateExtractWorker::report_unexpected(const QString& text)
{
    LOG_CRITICAL(QStringLiteral("Unexpected error during extraction: %1").arg(text));
    fail(FailureKind::Unexpected, text);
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
    // Judged before anything is unpacked: a game that does not fit stays as it was.
    if (const std::optional<qint64> unpacked = release::unpacked_size_of(zip_path)) {
        const QString shortfall = space_shortfall(extract_dir, *unpacked);
        if (!shortfall.isEmpty()) {
            fail(FailureKind::DiskSpace, shortfall);
            return;
        }
    }
    if (index_body_)
        InstallRecord(extract_dir).forget_files();
    ExtractionSink sink(extract_dir);
    const release::WalkEnding end = release::walk_archive(zip_path, sink, cancel_flag(), [this](int percent) {
        Q_EMIT signals->progress(percent);
    });
    switch (end.outcome) {
    case release::WalkOutcome::Complete:
        if (index_body_)
            InstallRecord(extract_dir).record_installed(*index_body_);
        Q_EMIT signals->completed();
        break;
    case release::WalkOutcome::Cancelled:
        fail(FailureKind::Cancelled, QStringLiteral("Extraction cancelled by user."));
        break;
    case release::WalkOutcome::BadArchive:
        LOG_ERROR(QStringLiteral("Error during extraction: %1").arg(end.text));
        fail(FailureKind::Extraction, QStringLiteral("Could not extract files: %1").arg(end.text));
        break;
    case release::WalkOutcome::Unsupported:
        report_unexpected(end.text);
        break;
    }
}
