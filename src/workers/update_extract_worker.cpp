// The extraction task: reads the ZIP archive with libarchive and writes each member below the game directory.
#include "workers/update_extract_worker.h"

#include "logging.h"
#include "paths.h"
#include "platform/platform.h"
#include "release/archive_walk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace {

enum class Outcome { BadArchive };

struct Ending {
    Outcome outcome;
    QString text;
};

std::filesystem::path fs_path(const QString& path)
{
    return std::filesystem::u8path(path.toStdString());
}

// Writes one member to a temporary file beside `target` and renames it into place, so a failure
// never leaves a partial file under the member's name. Returns a failure or nothing.
std::optional<Ending> write_member(release::MemberData& data, const release::Member& member, const QString& target)
{
    static std::atomic<unsigned> counter{0};
    QFile out;
    for (int attempt = 0;; ++attempt) {
        out.setFileName(QStringLiteral("%1.part-%2").arg(target).arg(counter.fetch_add(1)));
        if (out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            break;
        if (attempt >= 16 || !out.exists())
            return Ending{Outcome::BadArchive, QStringLiteral("Cannot create '%1': %2").arg(target, out.errorString())};
    }
    auto discard = [&out](Ending failure) -> std::optional<Ending> {
        out.close();
        out.remove();
        return failure;
    };
    auto write_all = [&out](const char* data, qint64 size) {
        return size == 0 || out.write(data, size) == size;
    };
    auto write_failure = [&out, &target] {
        return Ending{Outcome::BadArchive, QStringLiteral("Cannot write '%1': %2").arg(target, out.errorString())};
    };

    if (member.is_link) {
        // Never created as a link: the link text becomes the file's content, so nothing can point
        // outside the game directory.
        if (!write_all(member.link_text.constData(), member.link_text.size()))
            return discard(write_failure());
    }
    // Blocks straight from libarchive's buffers (no copy of our own). ZIP members come as one run
    // of bytes; a gap in the offsets (a sparse entry) is filled with zeros all the same.
    qint64 written = 0;
    const char* block = nullptr;
    qint64 size = 0;
    qint64 offset = 0;
    while (data.next(block, size, offset)) {
        for (; written < offset; ++written) {
            if (!write_all("", 1))
                return discard(write_failure());
        }
        if (!write_all(block, size))
            return discard(write_failure());
        written += size;
    }
    // A damaged member: nothing of it stays, and the walk reports why.
    if (data.failed())
        return discard(Ending{Outcome::BadArchive, QStringLiteral("damaged member")});
    if (!out.flush())
        return discard(write_failure());
    out.close();
    if (out.error() != QFileDevice::NoError)
        return discard(write_failure());

    // Without an execute bit no extracted game could start on a POSIX system. Members made on
    // Windows carry no Unix mode; libarchive then reports 0664 (0444 when read-only), never an
    // execute bit. Nothing else of the recorded permissions is applied.
    if (!platform::is_windows && member.executable)
        out.setPermissions(out.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);

    std::error_code ec;
    std::filesystem::rename(fs_path(out.fileName()), fs_path(target), ec);
    if (ec) {
        out.remove();
        return Ending{Outcome::BadArchive,
                       QStringLiteral("Cannot replace '%1': %2").arg(target, QString::fromStdString(ec.message()))};
    }
    return std::nullopt;
}

}  // namespace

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

// Puts each member below the extraction folder: folders made, files written through a temporary name.
class ExtractionSink : public release::MemberSink {
public:
    explicit ExtractionSink(const QString& extract_dir) : extract_dir_(extract_dir) {}

    QString add_folder(const release::Member& member) override
    {
        const QString target = target_of(member);
        if (!QDir().mkpath(target) || !QFileInfo(target).isDir())
            return QStringLiteral("Cannot create folder '%1'").arg(target);
        return {};
    }

    QString add_file(const release::Member& member, release::MemberData& data) override
    {
        const QString target = target_of(member);
        const QString parent = QFileInfo(target).path();
        if (!QDir().mkpath(parent) || !QFileInfo(parent).isDir())
            return QStringLiteral("Cannot create folder '%1'").arg(parent);
        if (const std::optional<Ending> failure = write_member(data, member, target))
            return failure->text;
        return {};
    }

private:
    QString target_of(const release::Member& member) const
    {
        return member.components.isEmpty() ? extract_dir_
                                           : path_join(extract_dir_, member.components.join(QDir::separator()));
    }

    QString extract_dir_;
};

}  // namespace

void UpdateExtractWorker::work()
{
    LOG_INFO(QStringLiteral("Starting extraction of %1 to %2").arg(zip_path, extract_dir));
    Q_EMIT signals->result(QVariant(QStringLiteral("extract_start")));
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
