// The small update task: the index, the installed files hashed, changed members fetched by range and checked.
#include "tasks/small_update_worker.h"

#include "core/digest.h"
#include "core/handoff.h"
#include "core/logging.h"
#include "core/paths.h"
#include "install/install_check.h"
#include "install/install_record.h"
#include "install/member_writer.h"
#include "install/preload_staging.h"
#include "install/recorded_pieces.h"
#include "install/update_leftovers.h"
#include "net/sink.h"
#include "net/url_rule.h"
#include "platform/platform.h"
#include "platform/safe_files.h"
#include "release/member_run.h"
#include "release/member_validator.h"
#include "release/messages.h"
#include "release/names.h"
#include "release/pieces.h"
#include "tasks/disk_room.h"
#include "tasks/mirrors.h"
#include "tasks/progress_meter.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

// Changed members closer than this are fetched in one request: the bytes between cost less than
// another round trip.
constexpr qint64 kMergeGap = 16 << 10;

// A run up to this size is held in memory between its fetch and its decoding: writing it to disk
// and reading it back would cost more than fetching it. Larger ones go to a file beside the game's.
constexpr qint64 kMemoryRunBytes = 8 << 20;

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

using Run = SmallUpdateWorker::Run;

// A run is fetched whole before its members are written, so a cut-off run loses all of it; a run
// of more than `max_bytes` takes no further member (one member may still be larger).
std::vector<Run> runs_of(const release::UpdateIndex& index, const std::vector<std::size_t>& changed,
                         qint64 max_bytes = std::numeric_limits<qint64>::max())
{
    std::vector<Run> runs;
    for (const std::size_t i : changed) {
        const release::IndexMember& member = index.members[i];
        if (runs.empty() || member.offset - runs.back().end > kMergeGap
            || member.offset + member.length - runs.back().offset > max_bytes)
            runs.push_back({member.offset, member.offset, {}});
        runs.back().end = member.offset + member.length;
        runs.back().wanted.push_back(&member);
    }
    return runs;
}

// Adds the wall time of its scope to one phase.
class PhaseClock {
public:
    explicit PhaseClock(double& phase) : phase_(phase) { timer_.start(); }
    ~PhaseClock() { phase_ += static_cast<double>(timer_.nsecsElapsed()) / 1e9; }
    PhaseClock(const PhaseClock&) = delete;
    PhaseClock& operator=(const PhaseClock&) = delete;

private:
    double& phase_;
    QElapsedTimer timer_;
};

QString plural(int count, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

}  // namespace

SmallUpdateWorker::SmallUpdateWorker(Mode mode, const SmallUpdateSource& source, const QString& game_dir,
                                     int timeout_seconds, int index_total_seconds)
    : mode(mode),
      source(source),
      game_dir(game_dir),
      target_dir(mode == Mode::Preload ? PreloadStaging(game_dir).files_dir() : game_dir),
      timeout_seconds(timeout_seconds),
      index_total_seconds(index_total_seconds)
{
}

void SmallUpdateWorker::log_cancel_request()
{
    LOG_WARNING(mode == Mode::Preload ? QStringLiteral("Pre-load cancel requested.")
                                      : QStringLiteral("Update download/extraction cancel requested."));
}

void SmallUpdateWorker::report_unexpected(const QString& text)
{
    LOG_CRITICAL(QStringLiteral("Unexpected error during update: %1").arg(text));
    fail(FailureKind::Unexpected, text);
}

void SmallUpdateWorker::handle(const Failure& failure)
{
    using Kind = Failure::Kind;
    if (failure.kind == Kind::Cancelled) {
        fail(FailureKind::Cancelled, QStringLiteral("Download cancelled by user."));
        return;
    }
    // Nothing replaced yet but with pre-loaded files (the new release's own content): the whole
    // archive can still do the job.
    if (mode == Mode::Update && replaced_ == preloaded_) {
        LOG_WARNING(QStringLiteral("Small update not possible (%1); downloading the whole archive instead.").arg(failure.text));
        Q_EMIT signals->full_update_needed();
        return;
    }
    switch (failure.kind) {
    case Kind::Cancelled:
        break;
    case Kind::RangeRefused:
    case Kind::Network:
        fail(FailureKind::Download, failure.text);
        break;
    case Kind::Disk:
        fail(FailureKind::File, QStringLiteral("Cannot write to disk: %1").arg(failure.text));
        break;
    case Kind::Extraction:
        LOG_ERROR(QStringLiteral("Error during extraction: %1").arg(failure.text));
        fail(FailureKind::Extraction, QStringLiteral("Could not extract files: %1").arg(failure.text));
        break;
    case Kind::Content:
        LOG_ERROR(QStringLiteral("Fetched member failed verification: %1").arg(failure.text));
        fail(FailureKind::Checksum, release::message_text(release::Message::VerificationFailed));
        break;
    }
}

// Fetches (or takes the recorded) index and checks it. False when the run ended here, with its
// ending already emitted.
bool SmallUpdateWorker::fetch_index(release::UpdateIndex& index, net::HttpConnection& connection)
{
    QByteArray body = source.index_body;
    QString checksum = source.index_checksum;
    if (mode == Mode::Verify) {
        // Recorded by this launcher after it was verified: its own digest only guards the parse.
        if (body.isEmpty())
            body = InstallRecord(game_dir).index();
        checksum = Digest::of(Digest::Algorithm::Sha256, body);
    } else if (std::optional<QByteArray> staged =
                   mode == Mode::Update ? PreloadStaging(game_dir).index(checksum) : std::nullopt) {
        // Pre-loaded with the release; the manifest's checksum vouches for it as for a fetched one.
        LOG_INFO(QStringLiteral("Taking the update index from the pre-load"));
        body = *staged;
    } else {
        net::HttpOptions options = request_options(timeout_seconds);
        options.total_timeout_seconds = index_total_seconds;
        // The manifest's update_index_checksum verifies the index, so the rule lets plain http carry it.
        options.https_only = !net::plain_http_allowed(true);
        options.connection = &connection;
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
                Q_EMIT signals->full_update_needed();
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
        fail(FailureKind::Index, QStringLiteral("The update index was refused: %1").arg(what));
        return false;
    }
    index_body_ = body;
    qint64 unpacked = 0;
    for (const release::IndexMember& member : index.members)
        unpacked += member.size;
    unpacked_size_ = unpacked;
    return true;
}

SmallUpdateWorker::FetchedRun SmallUpdateWorker::fetch_run(const Run& run, qint64 archive_size,
                                                         const QStringList& urls, int& current,
                                                         net::HttpConnection& connection,
                                                         const std::atomic<bool>& halt,
                                                         const std::function<void(qint64 done)>& on_progress) const
{
    FetchedRun fetched;
    try {
        // The full download's rule for the same archive: plain http only when the manifest's
        // checksum vouches for what comes (each member is checked against the index besides).
        const bool archive_checked = source.archive_checksum && !source.archive_checksum->isEmpty();
        net::StreamCallbacks callbacks;
        callbacks.on_progress = on_progress;
        if (run.end - run.offset > kMemoryRunBytes)
            fetched.spool = path_join(target_dir, new_temporary_name());
        // A failed request moves the ranges on to the next URL for good; each try starts the run afresh.
        fetched.outcome = fetch_in_turn(*signals, urls, current, timeout_seconds, [&](const QString& url, int wait) {
            net::HttpOptions options = request_options(wait);
            options.https_only = !net::plain_http_allowed(archive_checked);
            options.range = net::ByteRange{run.offset, run.end - 1, archive_size};
            options.connection = &connection;
            options.stop_flag = &halt;
            if (!fetched.spool.isEmpty()) {
                net::FileSink file(fetched.spool, net::FileSink::Policy::InPlace);
                return net::stream(url, options, file, callbacks);
            }
            net::MemorySink memory;
            net::StreamResult outcome = net::stream(url, options, memory, callbacks);
            fetched.bytes = memory.body();
            return outcome;
        });
    } catch (const std::exception& e) {
        fetched.outcome.http.ok = false;
        fetched.outcome.http.error = QString::fromUtf8(e.what());
    }
    return fetched;
}

std::optional<SmallUpdateWorker::Failure> SmallUpdateWorker::install_run(const Run& run, const FetchedRun& fetched,
                                                                         FileStamps& stamps)
{
    const net::StreamResult& outcome = fetched.outcome;
    // A server that sends the whole archive for a range: the full download does better.
    if (outcome.http.range_ignored && outcome.ending != net::StreamEnding::Cancelled)
        return Failure{Failure::Kind::RangeRefused, outcome.http.error};
    switch (outcome.ending) {
    case net::StreamEnding::Committed:
        break;
    case net::StreamEnding::Cancelled:
        return Failure{Failure::Kind::Cancelled, {}};
    case net::StreamEnding::SinkFailed:
    case net::StreamEnding::NotCommitted:
        return Failure{Failure::Kind::Disk, outcome.error};
    case net::StreamEnding::Failed:
    case net::StreamEnding::TooLarge:
        return Failure{Failure::Kind::Network, outcome.http.error};
    case net::StreamEnding::Refused:
        return Failure{Failure::Kind::Content, outcome.error};
    }

    bool content_differs = false;
    const release::RunMemberTaker take = [&](const release::IndexMember& wanted, const release::Member& member,
                                             release::MemberData& data) {
        CheckedData checked(data, wanted);
        const QString error = write_member(checked, member, target_dir);
        if (checked.differs()) {
            content_differs = true;
            return QStringLiteral("the content of '%1' differs from the update index").arg(wanted.path);
        }
        if (!error.isEmpty())
            return error;
        ++replaced_;
        LOG_INFO(QString::fromLatin1(mode == Mode::Preload ? "Pre-loaded %1" : "Replaced %1").arg(wanted.path));
        if (const std::optional<FileStamp> stamp =
                stamp_file(installed_path(target_dir, wanted.path), wanted.sha256))
            stamps.insert(wanted.path, *stamp);
        return QString();
    };
    QByteArray bytes = fetched.bytes;
    QBuffer held(&bytes);
    held.open(QIODevice::ReadOnly);  // over a byte array: cannot fail
    const release::WalkEnding end =
        fetched.spool.isEmpty() ? release::walk_member_run(held, run.offset, run.wanted, take, cancel_flag())
                                : release::walk_member_run(fetched.spool, run.offset, run.wanted, take, cancel_flag());
    if (end.outcome == release::WalkOutcome::Cancelled)
        return Failure{Failure::Kind::Cancelled, {}};
    if (end.outcome != release::WalkOutcome::Complete)
        return Failure{content_differs ? Failure::Kind::Content : Failure::Kind::Extraction, end.text};
    return std::nullopt;
}

void SmallUpdateWorker::install_changed(const release::UpdateIndex& index, const std::vector<std::size_t>& changed,
                                        FileStamps stamps, const FileStamps& known, net::HttpConnection& connection)
{
    // A large member written as pieces, whose installed file is there, is built from that file's
    // pieces and the ones that changed; the rest are fetched whole.
    std::vector<PieceJob> jobs;
    std::vector<std::size_t> whole;
    for (const std::size_t i : changed) {
        std::optional<PieceJob> job;
        if (index.members[i].has_pieces())
            job = plan_piece_job(index, i, known, connection);
        if (is_cancelled()) {
            handle({Failure::Kind::Cancelled, {}});
            return;
        }
        if (job)
            jobs.push_back(std::move(*job));
        else
            whole.push_back(i);
    }
    // A pre-load is cut off whenever the game starts: its runs stay short, so each keeps what it fetched.
    const qint64 max_run = mode == Mode::Preload ? kMemoryRunBytes : std::numeric_limits<qint64>::max();
    std::vector<Run> runs = runs_of(index, whole, max_run);
    qint64 total = 0;
    for (const Run& run : runs)
        total += run.end - run.offset;
    qint64 piece_bytes = 0;  // fetched for pieces and their lists
    qint64 built = 0;        // the files built beside their installed copies
    for (const PieceJob& job : jobs) {
        piece_bytes += job.plan.fetch_bytes + job.list_fetched;
        built += index.members[job.position].size;
    }
    // Most of the archive to fetch anyway: one stream of all of it is faster than many ranges. A
    // build from pieces holds on further, to three quarters: its pieces come in requests of up to
    // PIECE_REQUEST_BYTES, and what it does not fetch it copies from the installed file.
    const qint64 bound = jobs.empty() ? index.archive_size / 2 : index.archive_size / 4 * 3;
    if (mode == Mode::Update && total + piece_bytes > bound) {
        handle({Failure::Kind::RangeRefused, QStringLiteral("%1 of the archive's %2 bytes would be fetched")
                                                 .arg(total + piece_bytes)
                                                 .arg(index.archive_size)});
        return;
    }
    // The members are written beside their installed copies before those are replaced, so their
    // unpacked sizes count as well as the ranges (spooled meanwhile).
    qint64 unpacked = 0;
    for (const std::size_t i : whole)
        unpacked += index.members[i].size;
    const QString shortfall =
        changed.empty() ? QString() : space_shortfall(game_dir, total + unpacked + piece_bytes + built);
    if (!shortfall.isEmpty()) {
        fail(FailureKind::DiskSpace, shortfall);
        return;
    }
    const QStringList urls = archive_urls(source.archive_url, source.archive_mirrors);
    int current = 0;  // the URL the pieces come from; a failure moves on for good
    if (!jobs.empty()) {
        qint64 pieces_to_fetch = 0;
        for (const PieceJob& job : jobs)
            pieces_to_fetch += job.plan.fetch_bytes;
        ProgressMeter meter;
        meter.start(pieces_to_fetch);
        qint64 base = 0;
        bool fell_back = false;
        for (const PieceJob& job : jobs) {
            const PieceEnding ending = build_piece_job(job, index, urls, current, stamps, connection, [&](qint64 done) {
                if (const std::optional<ProgressRecord> record = meter.sample(base + done))
                    Q_EMIT signals->detailed_progress(*record);
            });
            base += job.plan.fetch_bytes;
            if (ending == PieceEnding::Cancelled) {
                handle({Failure::Kind::Cancelled, {}});
                return;
            }
            if (ending == PieceEnding::Fallback) {
                whole.push_back(job.position);
                fell_back = true;
            }
        }
        if (fell_back) {
            std::sort(whole.begin(), whole.end());
            runs = runs_of(index, whole, max_run);
            total = 0;
            for (const Run& run : runs)
                total += run.end - run.offset;
            // The room counted a build beside each of those files, not their whole ranges as well.
            qint64 written = 0;
            for (const std::size_t i : whole)
                written += index.members[i].size;
            const QString now_short = space_shortfall(game_dir, total + written);
            if (!now_short.isEmpty()) {
                fail(FailureKind::DiskSpace, now_short);
                return;
            }
        }
    }
    if (!runs.empty() || jobs.empty()) {
        LOG_INFO(QStringLiteral("Fetching %1 (%2 bytes in %3) from %4")
                     .arg(plural(static_cast<int>(whole.size()), "member", "members"))
                     .arg(total)
                     .arg(plural(static_cast<int>(runs.size()), "range", "ranges"), urls.first()));
        if (const std::optional<Failure> failure = fetch_and_install(runs, total, index.archive_size, urls, stamps, connection)) {
            handle(*failure);
            return;
        }
    }
    if (mode == Mode::Preload) {
        // The game folder's records describe the installed release; the staging has its own.
        const PreloadStaging staging(game_dir);
        if (!jobs.empty())
            record_piece_lists(staging.root(), job_lists(index, jobs));
        const QString error = staging.mark_ready(index_body_);
        if (!error.isEmpty()) {
            fail(FailureKind::File, QStringLiteral("Cannot write to disk: %1").arg(error));
            return;
        }
        Q_EMIT signals->installed();
        return;
    }
    {
        const PhaseClock clock(phases_.record);
        if (!jobs.empty() || preloaded_ > 0)
            record_lists(index, jobs);
        if (mode == Mode::Verify)
            InstallRecord(game_dir).record_files(stamps);
        else
            InstallRecord(game_dir).record_installed(index_body_, stamps);
    }
    // The pre-load of this very release has served; what is left of it (files the update had
    // no need of) goes with it.
    if (mode == Mode::Update) {
        const PreloadStaging staging(game_dir);
        const std::optional<StagedRelease> staged = staging.staged();
        if (staged && staged->index_checksum.compare(source.index_checksum, Qt::CaseInsensitive) == 0)
            staging.remove();
    }
    if (mode == Mode::Verify)
        Q_EMIT signals->verified();
    else
        Q_EMIT signals->installed();
}

std::optional<QByteArray> SmallUpdateWorker::piece_list_body(const release::IndexMember& member,
                                                            net::HttpConnection& connection, qint64& fetched)
{
    // Verify never trusts the record of known files, but a list recorded from this very index is
    // as good as one fetched: it is parsed against the index all the same.
    const qint64 bound = std::min(member.pieces_bytes, release::max_piece_list_bytes(member.size));
    if (mode == Mode::Verify) {
        if (std::optional<QByteArray> recorded = InstallRecord(game_dir).piece_list(member.pieces_sha256, bound))
            return recorded;
    }
    if (source.index_url.isEmpty()) {
        LOG_INFO(QStringLiteral("No piece list of %1 at hand; fetching the whole member").arg(member.path));
        return std::nullopt;
    }
    const QString url = release::piece_list_url(source.index_url, member.pieces_sha256);
    // As the index: the index's checksum vouches for the list's, so plain http may carry it; each
    // wait and the whole request are bounded, the body by what the index says it is.
    net::HttpOptions options = request_options(timeout_seconds);
    options.total_timeout_seconds = index_total_seconds;
    options.https_only = !net::plain_http_allowed(true);
    options.connection = &connection;
    const net::MemoryBody body = net::fetch_into_memory(url, options, bound);
    switch (body.ending) {
    case net::MemoryBody::Ending::Complete:
        fetched = body.body.size();
        return body.body;
    case net::MemoryBody::Ending::Cancelled:
        return std::nullopt;
    case net::MemoryBody::Ending::TooLarge:
        LOG_WARNING(QStringLiteral("The piece list of %1 is larger than %2 bytes; fetching the whole member")
                        .arg(member.path).arg(bound));
        return std::nullopt;
    case net::MemoryBody::Ending::Failed:
        LOG_WARNING(QStringLiteral("Cannot fetch the piece list of %1 (%2); fetching the whole member")
                        .arg(member.path, body.http.error));
        return std::nullopt;
    }
    return std::nullopt;
}

bool SmallUpdateWorker::recorded_pieces(const release::IndexMember& member, const QString& path,
                                        const FileStamps& known, LocalPieces& into)
{
    const auto recorded = known.constFind(member.path);
    if (recorded == known.constEnd())
        return false;
    const std::optional<FileStamp> now = stamp_file(path, recorded->sha256);
    if (!now || !same_stamp(*now, *recorded))
        return false;
    if (!recorded_index_) {
        const QByteArray body = InstallRecord(game_dir).index();
        recorded_index_.emplace();
        try {
            if (!body.isEmpty())
                *recorded_index_ = release::parse_update_index(body, Digest::of(Digest::Algorithm::Sha256, body));
        } catch (const std::exception& e) {
            LOG_WARNING(QStringLiteral("Ignoring the recorded index for pieces: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    if (!*recorded_index_)
        return false;
    const release::UpdateIndex& old_index = **recorded_index_;
    const auto old = std::find_if(old_index.members.begin(), old_index.members.end(), [&](const release::IndexMember& m) {
        return m.path == member.path && m.has_pieces() && m.sha256.compare(recorded->sha256, Qt::CaseInsensitive) == 0;
    });
    if (old == old_index.members.end())
        return false;
    const std::optional<QByteArray> body =
        InstallRecord(game_dir).piece_list(old->pieces_sha256, release::max_piece_list_bytes(old->size));
    if (!body)
        return false;
    try {
        add_listed_pieces(release::parse_piece_list(*body, old->pieces_sha256, *old, old_index.archive_size), 0, into);
        return true;
    } catch (const std::exception& e) {
        LOG_WARNING(QStringLiteral("Ignoring a recorded piece list: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
}

std::optional<SmallUpdateWorker::PieceJob> SmallUpdateWorker::plan_piece_job(const release::UpdateIndex& index,
                                                                             std::size_t position,
                                                                             const FileStamps& known,
                                                                             net::HttpConnection& connection)
{
    const release::IndexMember& member = index.members[position];
    const QString path = installed_path(game_dir, member.path);
    // Nothing installed to take pieces from (or no file of ours there): the whole member.
    if (platform::entry_status(path).kind != platform::EntryKind::File)
        return std::nullopt;
    PieceJob job;
    job.position = position;
    std::optional<QByteArray> body = piece_list_body(member, connection, job.list_fetched);
    if (!body)
        return std::nullopt;
    job.list_body = *body;
    release::PieceList list;
    try {
        list = release::parse_piece_list(job.list_body, member.pieces_sha256, member, index.archive_size);
    } catch (const std::exception& e) {
        LOG_WARNING(QStringLiteral("Piece list refused (%1); fetching the whole member").arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }

    LocalPieces local;
    // Update and Preload trust the record of known files as they do for the check; Verify reads every file.
    const bool listed = trusts_record() && recorded_pieces(member, path, known, local);
    if (!listed) {
        QFile installed;
        QString error = platform::open_regular_file(path, installed);
        if (error.isEmpty())
            error = cut_into_pieces(installed, 0, local, cancel_flag());
        if (!error.isEmpty()) {
            if (!is_cancelled())
                LOG_WARNING(QStringLiteral("Cannot read %1 for its pieces (%2); fetching the whole member").arg(path, error));
            return std::nullopt;
        }
    }
    // A build of this member that an earlier run left unfinished holds checked pieces too.
    QStringList kept = release::member_components(member.path, platform::is_windows);
    kept.last() = kept_build_name(member.path);
    const QString kept_path = path_join(target_dir, kept.join(QDir::separator()));
    if (platform::entry_status(kept_path).kind == platform::EntryKind::File) {
        QFile file;
        if (platform::open_regular_file(kept_path, file).isEmpty() && cut_into_pieces(file, 1, local, cancel_flag()).isEmpty())
            job.kept = true;
        if (is_cancelled())
            return std::nullopt;
    }
    job.plan = plan_pieces(std::move(list), local, 2);
    const PiecePlan& plan = job.plan;
    QString from = QStringLiteral("%1 from the installed file").arg(plan.copied[0]);
    if (listed)
        from += QStringLiteral(" (as the record lists it, unread)");
    if (plan.copied[1] > 0)
        from += QStringLiteral(", %1 from a build left unfinished").arg(plan.copied[1]);
    LOG_INFO(QStringLiteral("Building %1 from pieces: %2 of %3 fetched (%4 bytes), %5")
                 .arg(member.path)
                 .arg(plan.fetch_count)
                 .arg(plan.list.pieces.size())
                 .arg(plan.fetch_bytes)
                 .arg(from));
    return job;
}

SmallUpdateWorker::PieceEnding SmallUpdateWorker::build_piece_job(const PieceJob& job, const release::UpdateIndex& index,
                                                                  const QStringList& urls, int& current,
                                                                  FileStamps& stamps, net::HttpConnection& connection,
                                                                  const std::function<void(qint64 done)>& on_progress)
{
    const release::IndexMember& member = index.members[job.position];
    const QStringList components = release::member_components(member.path, platform::is_windows);
    const QString kept = kept_build_name(member.path);
    const QString previous = previous_build_name(member.path);
    const auto fall_back = [&](const QString& why) {
        LOG_WARNING(QStringLiteral("Building %1 from pieces failed (%2); fetching the whole member instead").arg(member.path, why));
        return PieceEnding::Fallback;
    };
    // The new file is built beside the installed one (for a pre-load, where it is staged), in the
    // folder entered without following links.
    platform::FolderBeneath folder;
    QString error = folder.open(target_dir, components.mid(0, components.size() - 1), mode == Mode::Preload);
    if (!error.isEmpty())
        return fall_back(error);
    folder.remove_file(previous);
    QFile prior;
    if (job.kept && folder.rename(kept, previous).isEmpty())
        platform::open_regular_file(path_join(folder.path(), previous), prior);
    else
        folder.remove_file(kept);
    QFile installed;
    error = platform::open_regular_file(installed_path(game_dir, member.path), installed);
    if (!error.isEmpty()) {
        prior.close();
        folder.remove_file(previous);
        return fall_back(error);
    }
    QFile out;
    bool taken = false;
    error = folder.create_file(kept, out, taken);
    if (!error.isEmpty()) {
        prior.close();
        folder.remove_file(previous);
        return fall_back(error);
    }

    // The fetching thread moves `current` on; a piece fetched alone starts where it stood before the build.
    const int current_before = current;
    const ArchiveRangeFetch fetch = [&](qint64 offset, qint64 bytes, bool ahead, const std::atomic<bool>& halt) {
        const Run run{offset, offset + bytes, {}};
        FetchedRun fetched;
        if (ahead) {
            fetched = fetch_run(run, index.archive_size, urls, current, connection, halt, on_progress);
        } else {
            // A single piece, from the building thread: a connection and a URL position of its own.
            net::HttpConnection own;
            int at = current_before;
            fetched = fetch_run(run, index.archive_size, urls, at, own, halt, {});
        }
        if (!fetched.spool.isEmpty())
            QFile::remove(fetched.spool);  // never for ranges this small
        return FetchedRange{fetched.outcome, fetched.bytes};
    };
    const std::vector<QFile*> sources{&installed, prior.isOpen() ? &prior : nullptr};
    const PieceBuild build = [&] {
        const PhaseClock clock(phases_.write);
        return build_from_pieces(job.plan, member.sha256, sources, out, fetch, cancel_flag());
    }();
    installed.close();
    const qint64 prior_size = prior.isOpen() ? prior.size() : 0;
    prior.close();
    switch (build.ending) {
    case PieceBuild::Ending::Cancelled:
        // What was checked stays for the next run, under the name it looks for; the earlier build
        // stays instead when it held more.
        out.close();
        if (prior_size > build.written)
            folder.rename(previous, kept);
        else
            folder.remove_file(previous);
        return PieceEnding::Cancelled;
    case PieceBuild::Ending::Failed:
        out.close();
        folder.remove_file(kept);
        folder.remove_file(previous);
        return fall_back(build.error);
    case PieceBuild::Ending::Built:
        break;
    }
    if ((member.mode & 0111) != 0)
        error = platform::add_owner_execute(out);
    out.close();
    if (error.isEmpty() && out.error() != QFileDevice::NoError)
        error = out.errorString();
    if (error.isEmpty())
        error = folder.rename(kept, components.last());
    folder.remove_file(previous);
    if (!error.isEmpty()) {
        folder.remove_file(kept);
        return fall_back(error);
    }
    ++replaced_;
    LOG_INFO(QString::fromLatin1(mode == Mode::Preload ? "Pre-loaded %1 (built from pieces, %2 bytes fetched%3)"
                                                  : "Replaced %1 (built from pieces, %2 bytes fetched%3)")
                 .arg(member.path)
                 .arg(build.fetched_bytes)
                 .arg(build.refetched > 0 ? QStringLiteral("; %1 pieces no longer matched the installed file").arg(build.refetched)
                                          : QString()));
    if (const std::optional<FileStamp> stamp = stamp_file(installed_path(target_dir, member.path), member.sha256))
        stamps.insert(member.path, *stamp);
    return PieceEnding::Installed;
}

QMap<QString, QByteArray> SmallUpdateWorker::job_lists(const release::UpdateIndex& index, const std::vector<PieceJob>& jobs)
{
    QMap<QString, QByteArray> lists;
    for (const PieceJob& job : jobs)
        lists.insert(index.members[job.position].pieces_sha256.toLower(), job.list_body);
    return lists;
}

void SmallUpdateWorker::record_lists(const release::UpdateIndex& index, const std::vector<PieceJob>& jobs)
{
    QMap<QString, QByteArray> lists = job_lists(index, jobs);
    const InstallRecord record(game_dir);
    // Files moved in from the pre-load have their lists there.
    const QString staging = preloaded_ > 0 ? PreloadStaging(game_dir).root() : QString();
    for (const release::IndexMember& member : index.members) {
        const QString sha = member.pieces_sha256.toLower();
        if (!member.has_pieces() || lists.contains(sha))
            continue;
        const qint64 bound = release::max_piece_list_bytes(member.size);
        std::optional<QByteArray> kept = record.piece_list(sha, bound);
        if (!kept && !staging.isEmpty())
            kept = recorded_piece_list(staging, sha, bound);
        if (kept && Digest::of(Digest::Algorithm::Sha256, *kept) == sha)
            lists.insert(sha, *kept);
    }
    InstallRecord(game_dir).record_piece_lists(lists);
}

std::optional<SmallUpdateWorker::Failure> SmallUpdateWorker::fetch_and_install(const std::vector<Run>& runs, qint64 total,
                                                                               qint64 archive_size, const QStringList& urls,
                                                                               FileStamps& stamps,
                                                                               net::HttpConnection& connection)
{
    // The ranges come on a thread of their own, at most one run ahead of the writing, so the
    // network and the disk work at the same time and a run waits in memory at most once over.
    // Runs are written in order, each only after its whole range is in. The fetching watches only
    // the handoff's halt: a cancel (seen while the writing waits) or the writing's end sets it; a
    // fetch that failed is the last one.
    int current = 0;  // the URL the ranges come from; a failure moves on for good
    ProgressMeter meter;
    meter.start(total);
    qint64 base = 0;
    std::size_t next_run = 0;
    bool fetch_failed = false;
    Handoff<FetchedRun> fetching(
        1,
        [&](const std::atomic<bool>& halt) -> std::optional<FetchedRun> {
            if (fetch_failed || next_run == runs.size())
                return std::nullopt;
            const Run& run = runs[next_run++];
            FetchedRun fetched = fetch_run(run, archive_size, urls, current, connection, halt, [&](qint64 done) {
                if (const std::optional<ProgressRecord> record = meter.sample(base + done))
                    Q_EMIT signals->detailed_progress(*record);
            });
            base += run.end - run.offset;
            fetch_failed = !fetched.outcome.ok();
            return fetched;
        },
        [](FetchedRun& never_written) {
            if (!never_written.spool.isEmpty())
                QFile::remove(never_written.spool);
        });

    std::optional<Failure> failure;
    for (const Run& run : runs) {
        std::optional<FetchedRun> fetched;
        {
            const PhaseClock clock(phases_.fetch);
            fetched = fetching.next(cancel_flag());
        }
        // The fetching ends before the last run only when halted, and only a cancel halts it while
        // the writing goes on.
        if (!fetched) {
            failure = Failure{Failure::Kind::Cancelled, {}};
            break;
        }
        const PhaseClock clock(phases_.write);
        failure = install_run(run, *fetched, stamps);
        if (!fetched->spool.isEmpty())
            QFile::remove(fetched->spool);
        if (failure)
            break;
    }
    fetching.stop();
    return failure;
}

void SmallUpdateWorker::fetch_piece_lists(const release::UpdateIndex& index, net::HttpConnection& connection)
{
    // A first install downloads the whole archive; the lists let its extraction decode large
    // members piece by piece on every core, and the record keeps them for the next update. They
    // are a help, not a need: the first list that cannot be had ends the fetching, so a server
    // without lists costs one request, not one wait per member.
    for (const release::IndexMember& member : index.members) {
        if (!member.has_pieces() || piece_lists_.contains(member.pieces_sha256))
            continue;
        qint64 fetched = 0;
        const std::optional<QByteArray> body = is_cancelled() ? std::nullopt : piece_list_body(member, connection, fetched);
        if (!body)
            return;
        try {
            release::parse_piece_list(*body, member.pieces_sha256, member, index.archive_size);
        } catch (const std::exception& e) {
            LOG_WARNING(QStringLiteral("Piece list refused (%1); the archive is extracted without lists").arg(QString::fromUtf8(e.what())));
            piece_lists_.clear();
            return;
        }
        piece_lists_.insert(member.pieces_sha256, *body);
    }
}

void SmallUpdateWorker::work()
{
    LOG_INFO(QStringLiteral("Starting %1 from: %2 (index %3) -> %4")
                 .arg(mode == Mode::Preload ? QStringLiteral("pre-load") : QStringLiteral("small update"), source.archive_url,
                      source.index_url.isEmpty() ? QStringLiteral("recorded") : source.index_url, game_dir));
    Q_EMIT signals->started();
    if (mode == Mode::Preload) {
        const QString error = PreloadStaging(game_dir).begin(source.preload_version, source.index_checksum);
        if (!error.isEmpty()) {
            fail(FailureKind::File, QStringLiteral("Cannot write to disk: %1").arg(error));
            return;
        }
    }
    release::UpdateIndex index;
    // One connection for the index and every range: one TLS handshake, when both lie on one server.
    net::HttpConnection connection;
    {
        const PhaseClock clock(phases_.index);
        if (!fetch_index(index, connection))
            return;
    }
    if (mode == Mode::FreshInstall) {
        fetch_piece_lists(index, connection);
        Q_EMIT signals->full_update_needed();
        return;
    }
    // A member below the staging folder would be staged into the staging itself.
    const auto in_staging = [](const release::IndexMember& member) {
        const QStringList components = release::member_components(member.path, platform::is_windows);
        return !components.isEmpty() && components.first().compare(PreloadStaging::folder_name(), Qt::CaseInsensitive) == 0;
    };
    if (mode == Mode::Preload) {
        const auto hostile = std::find_if(index.members.begin(), index.members.end(), in_staging);
        if (hostile != index.members.end()) {
            fail(FailureKind::Index, QStringLiteral("The update index was refused: '%1' lies in the launcher's pre-load folder")
                                         .arg(hostile->path));
            return;
        }
    }

    Q_EMIT signals->check_started();
    int shown = -1;
    // Finding damage that kept its file's time is what verifying is for: it reads every file.
    FileStamps known;
    if (trusts_record()) {
        const PhaseClock clock(phases_.record);
        known = InstallRecord(game_dir).files();
    }
    QElapsedTimer check_clock;
    check_clock.start();
    InstallationCheck check =
        check_installation(game_dir, index, known, cancel_flag(), [&](qint64 done, qint64 total) {
            const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
            if (percent != shown)
                Q_EMIT signals->progress(shown = percent);
        });
    phases_.check += static_cast<double>(check_clock.nsecsElapsed()) / 1e9;
    if (is_cancelled()) {
        handle({Failure::Kind::Cancelled, {}});
        return;
    }
    const std::vector<std::size_t>& changed = check.changed;
    // Whatever happens next, the record must not vouch for a file about to be rewritten with the
    // content it is rewritten to: a rewrite cut off by a crash could then count as done. An entry
    // for other content (the old release's, the usual case) can stay and spares a record write:
    // the rewritten file never matches it, and if it did it would only count as changed. Verify
    // reads no record, so it rewrites any it finds damage behind.
    const bool vouches_for_changed = std::any_of(changed.begin(), changed.end(), [&](std::size_t i) {
        const auto recorded = known.constFind(index.members[i].path);
        return recorded != known.constEnd() && recorded->sha256.compare(index.members[i].sha256, Qt::CaseInsensitive) == 0;
    });
    if (mode != Mode::Preload && (vouches_for_changed || (mode == Mode::Verify && !changed.empty()))) {
        const PhaseClock clock(phases_.record);
        InstallRecord(game_dir).record_files(check.intact);
    }
    for (const std::size_t i : changed) {
        const release::IndexMember& member = index.members[i];
        const QFileInfo installed(installed_path(game_dir, member.path));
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
        fail(FailureKind::Download,
             QStringLiteral("The installed release is not available from the server, so %1 cannot be repaired.")
                 .arg(plural(missing_ + damaged_, "file", "files")));
        return;
    }
    std::vector<std::size_t> to_fetch = changed;
    if (mode == Mode::Preload)
        to_fetch = not_yet_staged(index, changed);
    else if (mode == Mode::Update)
        to_fetch = install_staged(index, changed, check.intact);
    if (is_cancelled()) {
        handle({Failure::Kind::Cancelled, {}});
        return;
    }
    install_changed(index, to_fetch, std::move(check.intact), known, connection);
}

namespace {

// The members of `index` at `positions` that have a regular file below `dir`, as an index of their
// own (for checking them there), and their positions.
std::pair<release::UpdateIndex, std::vector<std::size_t>> present_below(const QString& dir, const release::UpdateIndex& index,
                                                                        const std::vector<std::size_t>& positions)
{
    release::UpdateIndex present = index;
    present.members.clear();
    std::vector<std::size_t> at;
    for (const std::size_t i : positions) {
        if (platform::entry_status(installed_path(dir, index.members[i].path)).kind == platform::EntryKind::File) {
            present.members.push_back(index.members[i]);
            at.push_back(i);
        }
    }
    return {std::move(present), std::move(at)};
}

// Of `positions`, those whose file below `dir` is missing or does not hold what the index names
// (size and SHA-256, hashed on every core), in index order. After a cancel: all of them.
std::vector<std::size_t> not_intact_below(const QString& dir, const release::UpdateIndex& index,
                                          const std::vector<std::size_t>& positions, const std::atomic<bool>* cancelled,
                                          std::vector<std::size_t>* intact)
{
    const auto [present, at] = present_below(dir, index, positions);
    std::vector<bool> good(index.members.size(), false);
    if (!present.members.empty()) {
        std::vector<bool> bad(at.size(), false);
        for (const std::size_t b : find_changed_members(dir, present, cancelled))
            bad[b] = true;
        if (cancelled != nullptr && cancelled->load())
            return positions;
        for (std::size_t k = 0; k < at.size(); ++k) {
            good[at[k]] = !bad[k];
            if (bad[k])
                LOG_WARNING(QStringLiteral("The pre-loaded %1 does not match the update index; fetching it again")
                                .arg(index.members[at[k]].path));
        }
    }
    std::vector<std::size_t> rest;
    for (const std::size_t i : positions) {
        if (!good[i])
            rest.push_back(i);
        else if (intact != nullptr)
            intact->push_back(i);
    }
    return rest;
}

}  // namespace

std::vector<std::size_t> SmallUpdateWorker::not_yet_staged(const release::UpdateIndex& index,
                                                           const std::vector<std::size_t>& changed)
{
    std::vector<std::size_t> staged;
    std::vector<std::size_t> rest = not_intact_below(target_dir, index, changed, cancel_flag(), &staged);
    if (!staged.empty())
        LOG_INFO(QStringLiteral("Pre-loaded earlier and intact: %1").arg(plural(static_cast<int>(staged.size()), "file", "files")));
    return rest;
}

std::vector<std::size_t> SmallUpdateWorker::install_staged(const release::UpdateIndex& index,
                                                           const std::vector<std::size_t>& changed, FileStamps& stamps)
{
    // Only a pre-load of this very release (by its index) is looked at.
    const PreloadStaging staging(game_dir);
    const std::optional<StagedRelease> staged = changed.empty() ? std::nullopt : staging.staged();
    if (!staged || staged->index_checksum.compare(source.index_checksum, Qt::CaseInsensitive) != 0)
        return changed;
    const QString files = staging.files_dir();
    std::vector<std::size_t> intact;
    std::vector<std::size_t> rest = not_intact_below(files, index, changed, cancel_flag(), &intact);
    if (is_cancelled())
        return changed;
    int moved = 0;
    for (const std::size_t i : intact) {
        const release::IndexMember& member = index.members[i];
        const QStringList components = release::member_components(member.path, platform::is_windows);
        const QStringList folders = components.mid(0, components.size() - 1);
        // Both folders entered without following links; the move stays on the game folder's volume.
        platform::FolderBeneath from;
        platform::FolderBeneath to;
        QString error = from.open(files, folders, false);
        if (error.isEmpty())
            error = to.open(game_dir, folders, true);
        if (error.isEmpty())
            error = from.move_to(components.last(), to, components.last());
        if (!error.isEmpty()) {
            LOG_WARNING(QStringLiteral("Cannot install the pre-loaded %1 (%2); fetching it instead").arg(member.path, error));
            rest.push_back(i);
            continue;
        }
        ++replaced_;
        ++preloaded_;
        ++moved;
        LOG_INFO(QStringLiteral("Replaced %1 (pre-loaded)").arg(member.path));
        if (const std::optional<FileStamp> stamp = stamp_file(installed_path(game_dir, member.path), member.sha256))
            stamps.insert(member.path, *stamp);
    }
    std::sort(rest.begin(), rest.end());
    LOG_INFO(QStringLiteral("Installed from the pre-load: %1 of %2")
                 .arg(moved)
                 .arg(plural(static_cast<int>(changed.size()), "changed file", "changed files")));
    return rest;
}
