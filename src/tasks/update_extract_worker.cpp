// The extraction task: reads the ZIP archive with libarchive and writes each member below the game directory.
#include "tasks/update_extract_worker.h"

#include "tasks/disk_room.h"

#include "core/digest.h"
#include "core/logging.h"
#include "install/member_writer.h"
#include "platform/safe_files.h"
#include "release/archive_walk.h"
#include "release/indexed_member.h"
#include "release/update_index.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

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
// files written through a temporary name. Members the index lets it read at their ranges are
// decoded from the archive file (libarchive then passes over their data); the rest come from
// libarchive.
class ExtractionSink : public release::MemberSink {
public:
    ExtractionSink(const QString& extract_dir, const release::IndexedArchive* indexed, const std::atomic<bool>* cancelled)
        : extract_dir_(extract_dir), indexed_(indexed), cancelled_(cancelled)
    {
    }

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
        std::unique_ptr<release::IndexedMemberData> decoded = indexed_ ? indexed_->open(member, cancelled_) : nullptr;
        auto written = std::make_unique<StagedMember>();
        const QString error = stage_member(decoded ? *decoded : data, member, extract_dir_, *written);
        // The writer knows only that the bytes failed; the decoder knows why.
        if (decoded && decoded->failed())
            return decoded->error();
        if (error.isEmpty())
            staged = std::move(written);
        return error;
    }

private:
    QString extract_dir_;
    const release::IndexedArchive* indexed_;
    const std::atomic<bool>* cancelled_;
};

// The archive as its verified index describes it, or null (the walk then reads every member through
// libarchive): without an index, or with one that does not parse or describes an archive of another
// size.
std::unique_ptr<release::IndexedArchive> indexed_archive(const QString& zip_path, const QByteArray& index_body,
                                                         const QMap<QString, QByteArray>& piece_lists)
{
    if (index_body.isEmpty())
        return nullptr;
    release::UpdateIndex index;
    try {
        // The body was checked against the manifest's checksum when it was fetched.
        index = release::parse_update_index(index_body, Digest::of(Digest::Algorithm::Sha256, index_body));
    } catch (const std::runtime_error& refused) {
        LOG_WARNING(QStringLiteral("The update index is not used for extraction: %1").arg(QString::fromUtf8(refused.what())));
        return nullptr;
    }
    if (index.archive_size != QFileInfo(zip_path).size()) {
        LOG_WARNING(QStringLiteral("The update index is not used for extraction: it describes an archive of %1 bytes")
                        .arg(index.archive_size));
        return nullptr;
    }
    const std::optional<std::vector<QString>> names = release::member_names_of(zip_path);
    if (!names)
        return nullptr;
    return std::make_unique<release::IndexedArchive>(zip_path, index, piece_lists, *names);
}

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
    const std::unique_ptr<release::IndexedArchive> indexed =
        indexed_archive(zip_path, index_body_.value_or(QByteArray()), piece_lists_);
    ExtractionSink sink(extract_dir, indexed.get(), cancel_flag());
    const release::WalkEnding end = release::walk_archive(zip_path, sink, cancel_flag(), [this](int percent) {
        Q_EMIT signals->progress(percent);
    });
    switch (end.outcome) {
    case release::WalkOutcome::Complete:
        if (index_body_) {
            // The lists first, so that the installed index never names a list that is not kept.
            if (!piece_lists_.isEmpty())
                InstallRecord(extract_dir).record_piece_lists(piece_lists_);
            InstallRecord(extract_dir).record_installed(*index_body_);
        }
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
