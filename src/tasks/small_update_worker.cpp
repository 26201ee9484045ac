// The small update task: the index, the installed files hashed, changed members fetched by range and checked.
#include "tasks/small_update_worker.h"

#include "core/digest.h"
#include "core/logging.h"
#include "core/paths.h"
#include "install/install_check.h"
#include "install/install_record.h"
#include "install/member_writer.h"
#include "install/update_leftovers.h"
#include "net/sink.h"
#include "release/member_run.h"
#include "release/member_validator.h"
#include "tasks/progress_meter.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <stdexcept>

namespace {

// Changed members closer than this are fetched in one request: the bytes between cost less than
// another round trip.
constexpr qint64 kMergeGap = 16 << 10;

// A member's bytes as they pass on to the writer, checked against the index: a member longer or
// shorter than recorded, or of other content, fails like a damaged one, so the writer discards it.
class CheckedData : public release::MemberData {
public:
    CheckedData(release::MemberData& inner, const release::IndexMember& expected)
        : inner_(inner), expected_(expected), validator_(expected)
    {
    }

    bool next(const char*& data, qint64& size, qint64& offset) override
    {
        if (differs_)
            return false;
        if (!inner_.next(data, size, offset)) {
            if (!inner_.failed())
                differs_ = !validator_.judge().isEmpty();
            return false;
        }
        // ZIP members come as one run of bytes; anything else is not the recorded content.
        const qint64 seen = validator_.seen();
        if (offset != seen || seen + size > expected_.size) {
            differs_ = true;
            return false;
        }
        validator_.add(data, static_cast<std::size_t>(size));
        return true;
    }
    bool failed() const override { return differs_ || inner_.failed(); }
    bool differs() const { return differs_; }

private:
    release::MemberData& inner_;
    const release::IndexMember& expected_;
    release::MemberValidator validator_;
    bool differs_ = false;
};

// Changed members that lie close together, fetched as one byte range.
struct Run {
    qint64 offset = 0;
    qint64 end = 0;  // one past the last byte
    std::vector<const release::IndexMember*> wanted;
};

std::vector<Run> runs_of(const release::UpdateIndex& index, const std::vector<std::size_t>& changed)
{
    std::vector<Run> runs;
    for (const std::size_t i : changed) {
        const release::IndexMember& member = index.members[i];
        if (runs.empty() || member.offset - runs.back().end > kMergeGap)
            runs.push_back({member.offset, member.offset, {}});
        runs.back().end = member.offset + member.length;
        runs.back().wanted.push_back(&member);
    }
    return runs;
}

QString plural(int count, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

}  // namespace

struct SmallUpdateWorker::Failure {
    enum class Kind { Cancelled, RangeRefused, Network, Disk, Extraction, Content };
    Kind kind;
    QString text;
};

SmallUpdateWorker::SmallUpdateWorker(Mode mode, const SmallUpdateSource& source, const QString& game_dir,
                                     int timeout_seconds, int index_total_seconds)
    : mode(mode),
      source(source),
      game_dir(game_dir),
      timeout_seconds(timeout_seconds),
      index_total_seconds(index_total_seconds)
{
}

void SmallUpdateWorker::log_cancel_request()
{
    LOG_WARNING(QStringLiteral("Update download/extraction cancel requested."));
}

void SmallUpdateWorker::report_unexpected(const QString& text)
{
    LOG_CRITICAL(QStringLiteral("Unexpected error during update: %1").arg(text));
    fail(QStringLiteral("Unexpected Error"), text);
}

void SmallUpdateWorker::handle(const Failure& failure)
{
    using Kind = Failure::Kind;
    if (failure.kind == Kind::Cancelled) {
        fail(QStringLiteral("Cancelled"), QStringLiteral("Download cancelled by user."));
        return;
    }
    // Nothing replaced yet: the installation is as it was, and the whole archive can still do the job.
    if (mode == Mode::Update && replaced_ == 0) {
        LOG_WARNING(QStringLiteral("Small update not possible (%1); downloading the whole archive instead.").arg(failure.text));
        Q_EMIT signals->result(QVariant(QStringLiteral("full_update")));
        return;
    }
    switch (failure.kind) {
    case Kind::Cancelled:
        break;
    case Kind::RangeRefused:
    case Kind::Network:
        fail(QStringLiteral("Download Error"), failure.text);
        break;
    case Kind::Disk:
        fail(QStringLiteral("File Error"), QStringLiteral("Cannot write to disk: %1").arg(failure.text));
        break;
    case Kind::Extraction:
        LOG_ERROR(QStringLiteral("Error during extraction: %1").arg(failure.text));
        fail(QStringLiteral("Extraction Error"), QStringLiteral("Could not extract files: %1").arg(failure.text));
        break;
    case Kind::Content:
        LOG_ERROR(QStringLiteral("Fetched member failed verification: %1").arg(failure.text));
        fail(QStringLiteral("Checksum Error"), QStringLiteral("File verification failed."));
        break;
    }
}

// Fetches (or takes the recorded) index and checks it. False when the run ended here, with its
// ending already emitted.
bool SmallUpdateWorker::fetch_index(release::UpdateIndex& index)
{
    QByteArray body = source.index_body;
    QString checksum = source.index_checksum;
    if (mode == Mode::Verify) {
        // Recorded by this launcher after it was verified: its own digest only guards the parse.
        if (body.isEmpty())
            body = InstallRecord(game_dir).index();
        checksum = net::Digest::of(net::Digest::Algorithm::Sha256, body);
    } else {
        net::HttpOptions options = request_options(timeout_seconds);
        options.total_timeout_seconds = index_total_seconds;
        const net::MemoryBody fetched = net::fetch_into_memory(source.index_url, options, release::MAX_UPDATE_INDEX_BYTES);
        QString why;
        switch (fetched.ending) {
        case net::MemoryBody::Ending::Complete:
            break;
        case net::MemoryBody::Ending::Cancelled:
            handle({Failure::Kind::Cancelled, {}});
            return false;
        case net::MemoryBody::Ending::TooLarge:
            why = QStringLiteral("the update index is larger than %1 bytes").arg(release::MAX_UPDATE_INDEX_BYTES);
            break;
        case net::MemoryBody::Ending::Failed:
            why = QStringLiteral("cannot fetch the update index: %1").arg(fetched.http.error);
            break;
        }
        if (!why.isEmpty()) {
            if (mode == Mode::FreshInstall) {
                LOG_WARNING(QStringLiteral("Installing without an update index (%1).").arg(why));
                Q_EMIT signals->result(QVariant(QStringLiteral("full_update")));
            } else {
                handle({Failure::Kind::Network, why});
            }
            return false;
        }
        body = fetched.body;
    }
    try {
        index = release::parse_update_index(body, checksum);
        const bool other_archive =
            (source.archive_checksum && !source.archive_checksum->isEmpty()
             && source.archive_checksum->toLower() != index.archive_sha256.toLower())
            || (source.archive_size && *source.archive_size > 0 && *source.archive_size != index.archive_size);
        if (other_archive && mode != Mode::Verify)
            throw std::runtime_error("it describes another archive than the manifest names");
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        LOG_ERROR(QStringLiteral("Update index refused (%1): %2").arg(source.index_url, what));
        fail(QStringLiteral("Index Error"), QStringLiteral("The update index was refused: %1").arg(what));
        return false;
    }
    index_body_ = body;
    qint64 unpacked = 0;
    for (const release::IndexMember& member : index.members)
        unpacked += member.size;
    unpacked_size_ = unpacked;
    return true;
}

void SmallUpdateWorker::install_changed(const release::UpdateIndex& index, const std::vector<std::size_t>& changed,
                                        release::FileStamps stamps)
{
    const std::vector<Run> runs = runs_of(index, changed);
    qint64 total = 0;
    for (const Run& run : runs)
        total += run.end - run.offset;
    // Most of the archive to fetch anyway: one stream of all of it is faster than many ranges.
    if (mode == Mode::Update && total > index.archive_size / 2) {
        handle({Failure::Kind::RangeRefused,
                QStringLiteral("%1 of the archive's %2 bytes would be fetched").arg(total).arg(index.archive_size)});
        return;
    }
    LOG_INFO(QStringLiteral("Fetching %1 (%2 bytes in %3) from %4")
                 .arg(plural(static_cast<int>(changed.size()), "member", "members"))
                 .arg(total)
                 .arg(plural(static_cast<int>(runs.size()), "range", "ranges"), source.archive_url));

    // The full download's rule for the same archive: plain http only when the manifest's checksum
    // vouches for what comes (each member is checked against the index besides).
    const bool archive_checked = source.archive_checksum && !source.archive_checksum->isEmpty();
    ProgressMeter meter;
    meter.start(total);
    qint64 base = 0;
    net::HttpConnection connection;
    for (const Run& run : runs) {
        const QString spool = path_join(game_dir, new_temporary_name());
        net::StreamResult outcome;
        {
            net::FileSink sink(spool, net::FileSink::Policy::InPlace);
            net::HttpOptions options = request_options(timeout_seconds);
            options.https_only = !archive_checked;
            options.range = net::ByteRange{run.offset, run.end - 1, index.archive_size};
            options.connection = &connection;
            net::StreamCallbacks callbacks;
            callbacks.on_progress = [&](qint64 done) {
                if (const std::optional<ProgressRecord> record = meter.sample(base + done))
                    Q_EMIT signals->detailed_progress(*record);
            };
            outcome = net::stream(source.archive_url, options, sink, callbacks);
        }
        base += run.end - run.offset;
        std::optional<Failure> failure;
        switch (outcome.ending) {
        case net::StreamEnding::Committed:
            break;
        case net::StreamEnding::Cancelled:
            failure = Failure{Failure::Kind::Cancelled, {}};
            break;
        case net::StreamEnding::SinkFailed:
        case net::StreamEnding::NotCommitted:
            failure = Failure{Failure::Kind::Disk, outcome.error};
            break;
        case net::StreamEnding::Failed:
        case net::StreamEnding::TooLarge:
            failure = Failure{Failure::Kind::Network, outcome.http.error};
            break;
        case net::StreamEnding::Refused:
            failure = Failure{Failure::Kind::Content, outcome.error};
            break;
        }
        // A server that sends the whole archive for a range: the full download does better.
        if (outcome.http.range_ignored && outcome.ending != net::StreamEnding::Cancelled)
            failure = Failure{Failure::Kind::RangeRefused, outcome.http.error};
        if (!failure) {
            bool content_differs = false;
            const release::WalkEnding end = release::walk_member_run(
                spool, run.offset, run.wanted,
                [&](const release::IndexMember& wanted, const release::Member& member, release::MemberData& data) {
                    CheckedData checked(data, wanted);
                    const QString error = write_member(checked, member, game_dir);
                    if (checked.differs()) {
                        content_differs = true;
                        return QStringLiteral("the content of '%1' differs from the update index").arg(wanted.path);
                    }
                    if (!error.isEmpty())
                        return error;
                    ++replaced_;
                    LOG_INFO(QStringLiteral("Replaced %1").arg(wanted.path));
                    if (const std::optional<release::FileStamp> stamp =
                            release::stamp_file(release::installed_path(game_dir, wanted.path), wanted.sha256))
                        stamps.insert(wanted.path, *stamp);
                    return QString();
                },
                cancel_flag());
            if (end.outcome == release::WalkOutcome::Cancelled)
                failure = Failure{Failure::Kind::Cancelled, {}};
            else if (end.outcome != release::WalkOutcome::Complete)
                failure = Failure{content_differs ? Failure::Kind::Content : Failure::Kind::Extraction, end.text};
        }
        QFile::remove(spool);
        if (failure) {
            handle(*failure);
            return;
        }
    }
    if (mode == Mode::Verify) {
        InstallRecord(game_dir).record_files(stamps);
        Q_EMIT signals->result(QVariant(QStringLiteral("verify_complete")));
        return;
    }
    InstallRecord(game_dir).record_installed(index_body_, stamps);
    Q_EMIT signals->result(QVariant(QStringLiteral("extract_complete")));
}

void SmallUpdateWorker::work()
{
    LOG_INFO(QStringLiteral("Starting small update from: %1 (index %2) -> %3")
                 .arg(source.archive_url, source.index_url.isEmpty() ? QStringLiteral("recorded") : source.index_url, game_dir));
    Q_EMIT signals->result(QVariant(QStringLiteral("download_start")));
    release::UpdateIndex index;
    if (!fetch_index(index))
        return;
    if (mode == Mode::FreshInstall) {
        Q_EMIT signals->result(QVariant(QStringLiteral("full_update")));
        return;
    }

    Q_EMIT signals->result(QVariant(QStringLiteral("verify_start")));
    int shown = -1;
    // Finding damage that kept its file's time is what verifying is for: it reads every file.
    const release::FileStamps known = mode == Mode::Update ? InstallRecord(game_dir).files() : release::FileStamps();
    release::InstallationCheck check =
        release::check_installation(game_dir, index, known, cancel_flag(), [&](qint64 done, qint64 total) {
            const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
            if (percent != shown)
                Q_EMIT signals->progress(shown = percent);
        });
    if (is_cancelled()) {
        handle({Failure::Kind::Cancelled, {}});
        return;
    }
    const std::vector<std::size_t>& changed = check.changed;
    // Whatever happens next, the record vouches only for files that stay as they are. Verify reads
    // no record, so it rewrites any it finds damage behind.
    const bool vouches_for_changed = std::any_of(changed.begin(), changed.end(), [&](std::size_t i) {
        return known.contains(index.members[i].path);
    });
    if (vouches_for_changed || (mode == Mode::Verify && !changed.empty()))
        InstallRecord(game_dir).record_files(check.intact);
    for (const std::size_t i : changed) {
        const release::IndexMember& member = index.members[i];
        const QFileInfo installed(release::installed_path(game_dir, member.path));
        const bool missing = !installed.exists() && !installed.isSymLink();
        (missing ? missing_ : damaged_) += 1;
        LOG_INFO(QStringLiteral("%1: %2").arg(missing ? QStringLiteral("Missing") : QStringLiteral("Differs"), member.path));
    }
    LOG_INFO(QStringLiteral("Installed files checked: %1 missing, %2 differing, of %3 (%4 known from the record, unread)")
                 .arg(missing_).arg(damaged_).arg(plural(static_cast<int>(index.members.size()), "member", "members"))
                 .arg(check.vouched));
    const bool other_release = source.archive_url.isEmpty()
        || (source.archive_checksum && !source.archive_checksum->isEmpty()
            && source.archive_checksum->toLower() != index.archive_sha256.toLower());
    if (mode == Mode::Verify && !changed.empty() && other_release) {
        fail(QStringLiteral("Download Error"),
             QStringLiteral("The installed release is not available from the server, so %1 cannot be repaired.")
                 .arg(plural(missing_ + damaged_, "file", "files")));
        return;
    }
    install_changed(index, changed, std::move(check.intact));
}
