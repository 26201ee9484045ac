// The task behind small updates and file verification: only members that differ from the installed game are fetched.
#pragma once

#include "install/file_record.h"
#include "release/fetch_bounds.h"
#include "release/update_index.h"
#include "net/sink.h"
#include "tasks/piece_build.h"
#include "tasks/worker_task.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

// What the release offers for a small update; the index is trusted through the manifest's checksum.
struct SmallUpdateSource {
    QString archive_url;
    std::optional<QString> archive_checksum;  // the manifest's, when it names one
    std::optional<qint64> archive_size;       // the manifest's, when it names one
    QStringList archive_mirrors;              // further URLs of the same archive, in order
    QString index_url;                        // empty: the index body is given (Verify)
    QString index_checksum;
    QByteArray index_body;                    // Verify: the recorded index (empty: the task reads it)
    QString preload_version;                  // Preload: the version whose changes are staged
};

class SmallUpdateSignals : public TransferSignals {
    Q_OBJECT
public:
    using TransferSignals::TransferSignals;

Q_SIGNALS:
    // First: the index comes next (fetched, or the recorded one for Verify).
    void started();
    // Comparing the installed files with the index begins; `progress` follows while it runs.
    void check_started();
    void progress(int percent);
    // The run ends here, nothing replaced: the caller takes the whole archive instead.
    void full_update_needed();
    // Update done: every changed member is in place, the release recorded. Preload: every file
    // the release changes is staged and checked.
    void installed();
    // Verify done: what differed is repaired (see missing_count, damaged_count).
    void verified();
};

// Reports through `signals`: started; check_started when hashing the installed files begins,
// `progress` while it runs; detailed_progress on the bytes fetched, as the download task does; then
// one of full_update_needed (the caller runs the full archive path), installed (Update done),
// verified (Verify done) or one error; finished last.
//
// Update: fetches and verifies the index, hashes the installation, fetches the members that differ
// by byte range (on a second thread, one run ahead of the writing, over the index's connection),
// checks each against the index and only then renames it into place. A server that
// ignores ranges, more than half of the archive to fetch, or any failure before a file was
// replaced, ends in full_update_needed; after a file
// was replaced, failures are reported with the full path's errors. Ranges keep to the full
// download's rule: without the archive's checksum from the manifest, plain http (also by a
// redirect) is refused. A range answer longer than the range is refused at its first byte beyond.
// A range request that fails or stalls is tried again on the next of the archive's URLs (main URL
// first, at most release::MAX_ARCHIVE_MIRRORS mirrors; each move reported through mirror_tried),
// and the ranges after it are fetched from there. Before the first range is fetched, the
// ranges plus the unpacked members plus the full download's margin must fit on the volume, else
// (FailureKind::DiskSpace, "Not enough disk space: ...") with nothing fetched.
// A hostile index ends in
// (FailureKind::Index, ...) with nothing written. FreshInstall: fetches and verifies the index and its piece lists (see piece_lists()),
// then full_update_needed (one stream of the whole archive is fastest for a first install). Verify:
// the same as Update from a recorded index, also when nothing differs. Preload: as Update, but every
// changed member goes into the game folder's pre-load (install/preload_staging.h) instead, files
// staged by an earlier run and still intact are kept, the installed files and the game folder's
// records stay as they are, and no bound sends it to the whole archive; `installed` once the staging
// is ready. Update takes every changed member that the pre-load holds intact (size and SHA-256
// checked first) by moving it into place, and fetches only the rest; a staged file that does not
// match is fetched again.
//
// A changed member written as pieces whose installed file is there is built from pieces instead
// (tasks/piece_build.h): its list fetched beside the index under the index's bounds (Verify: the
// recorded list first), the installed file's pieces taken from the recorded list when the record
// of known files vouches for the file (Update only), else found by cutting it; only missing pieces
// are fetched, through the same URLs and rules as the ranges. A list or piece that fails sends
// that member to the whole-member ranges. The fetched pieces and lists count towards the bytes
// that send an update to the whole archive (three quarters of it when pieces are built, else
// half), and the file built beside the installed one towards the room. A cancel leaves the
// checked part of a build under recorded_pieces' kept name for the next run.
//
// The game folder's records go through InstallRecord. The record of known files: Update takes a file it vouches for as it is
// recorded, unread; Verify reads every file. Before the first replacement the record is cut down
// to the files found intact when it vouches for a file to be rewritten with the content it would
// get (entries for the old content stay: a rewritten file never matches them), and when the run
// completes it holds every member, so at no point does it vouch for a file that a cut-off run may
// have left half done. A completed Update records the release's index and files
// (InstallRecord::record_piece_lists, then record_installed) before `installed` goes out; the version is the
// window's to write.
//
// Ownership: as UpdateDownloadWorker (autoDelete off, held by the window in a std::shared_ptr).
// The accessors are for the UI thread once it has handled the ending signal.
class SmallUpdateWorker : public WorkerTaskWith<SmallUpdateSignals> {
public:
    enum class Mode { Update, FreshInstall, Verify, Preload };

    // Wall time of the last run's phases in seconds, for the benchmark: where a small update's time goes.
    struct PhaseTimes {
        double index = 0;    // fetching, verifying and parsing the index
        double check = 0;    // comparing the installed files with the index (sizes, times, hashing)
        double fetch = 0;    // waiting for byte ranges (what their fetch adds beyond the writing it overlaps)
        double write = 0;    // decoding, checking and writing the members into place
        double record = 0;   // reading and writing the record of known files
    };

    // timeout_seconds bounds each wait for data; index_total_seconds the whole index fetch, so a
    // server that drips the index cannot hold the update for as long as it likes.
    SmallUpdateWorker(Mode mode, const SmallUpdateSource& source, const QString& game_dir,
                      int timeout_seconds = release::ARCHIVE_STALL_SECONDS,
                      int index_total_seconds = release::UPDATE_INDEX_FETCH.total_timeout_seconds);

    // The verified index body; empty when none could be fetched.
    const QByteArray& index_body() const { return index_body_; }
    // FreshInstall: the piece lists of the index's members written as pieces (by their SHA-256 in
    // hex), each checked against the index; empty when the index names none or one could not be had.
    const QMap<QString, QByteArray>& piece_lists() const { return piece_lists_; }
    // The unpacked size of the release the verified index describes; none without one.
    std::optional<qint64> unpacked_size() const { return unpacked_size_; }
    int missing_count() const { return missing_; }
    int damaged_count() const { return damaged_; }
    int replaced_count() const { return replaced_; }
    const PhaseTimes& phase_times() const { return phases_; }

    // Changed members that lie close together, fetched as one byte range.
    struct Run {
        qint64 offset = 0;
        qint64 end = 0;  // one past the last byte
        std::vector<const release::IndexMember*> wanted;
    };

protected:
    void work() override;
    void log_cancel_request() override;
    void report_unexpected(const QString& text) override;

private:
    struct Failure {
        enum class Kind { Cancelled, RangeRefused, Network, Disk, Extraction, Content };
        Kind kind;
        QString text;
    };
    // One run's range as the fetching thread hands it on: its bytes in memory, or in `spool`.
    struct FetchedRun {
        net::StreamResult outcome;
        QByteArray bytes;
        QString spool;
    };
    bool fetch_index(release::UpdateIndex& index, net::HttpConnection& connection);
    // Fetches one run's range from urls[current], moving `current` on past each URL that fails.
    FetchedRun fetch_run(const Run& run, qint64 archive_size, const QStringList& urls, int& current,
                         net::HttpConnection& connection, const std::atomic<bool>& halt, const std::function<void(qint64 done)>& on_progress) const;
    // Checks and writes the members of one fetched run; the failure that ends the update, if any.
    std::optional<Failure> install_run(const Run& run, const FetchedRun& fetched, FileStamps& stamps);
    void install_changed(const release::UpdateIndex& index, const std::vector<std::size_t>& changed,
                         FileStamps stamps, const FileStamps& known, net::HttpConnection& connection);
    // Update: moves the changed members the pre-load holds intact into place; the members still to fetch.
    std::vector<std::size_t> install_staged(const release::UpdateIndex& index, const std::vector<std::size_t>& changed,
                                            FileStamps& stamps);
    // Preload: the changed members not staged intact by an earlier run.
    std::vector<std::size_t> not_yet_staged(const release::UpdateIndex& index, const std::vector<std::size_t>& changed);

    // A changed member built from pieces: its list, and where each piece comes from. Source 0 is
    // the installed file, source 1 a build of it cut off earlier (when `kept`).
    struct PieceJob {
        std::size_t position = 0;  // in the index
        QByteArray list_body;
        qint64 list_fetched = 0;   // bytes fetched for the list (none when recorded)
        PiecePlan plan;
        bool kept = false;
    };
    enum class PieceEnding { Installed, Fallback, Cancelled };
    // The plan for building `member` from pieces; none when it is fetched whole (why is logged).
    std::optional<PieceJob> plan_piece_job(const release::UpdateIndex& index, std::size_t position, const FileStamps& known,
                                           net::HttpConnection& connection);
    // The member's piece list: recorded (Verify) or fetched beside the index; none when neither.
    std::optional<QByteArray> piece_list_body(const release::IndexMember& member, net::HttpConnection& connection,
                                              qint64& fetched);
    // The pieces of the installed file as the record of known files vouches for it, unread: true
    // when the record, the recorded index and the recorded list all agree.
    bool recorded_pieces(const release::IndexMember& member, const QString& path, const FileStamps& known,
                         LocalPieces& into);
    PieceEnding build_piece_job(const PieceJob& job, const release::UpdateIndex& index, const QStringList& urls,
                                int& current, FileStamps& stamps, net::HttpConnection& connection,
                                const std::function<void(qint64 done)>& on_progress);
    // Update and Preload take a file the record of known files vouches for as it is recorded;
    // Verify reads every file.
    bool trusts_record() const { return mode == Mode::Update || mode == Mode::Preload; }
    // The lists the jobs fetched, by their SHA-256 in hex.
    static QMap<QString, QByteArray> job_lists(const release::UpdateIndex& index, const std::vector<PieceJob>& jobs);
    // Records the lists of the index's members that this run fetched or that are recorded already
    // (in the game folder, or in the pre-load for the files moved in from there).
    void record_lists(const release::UpdateIndex& index, const std::vector<PieceJob>& jobs);
    // Fetches the runs' ranges (`total` bytes) from `urls` and writes their members into place as
    // they come, adding each to `stamps`; the failure that ends the update, if any.
    std::optional<Failure> fetch_and_install(const std::vector<Run>& runs, qint64 total, qint64 archive_size,
                                             const QStringList& urls, FileStamps& stamps,
                                             net::HttpConnection& connection);
    void handle(const Failure& failure);

    const Mode mode;
    const SmallUpdateSource source;
    const QString game_dir;
    // Where changed members are written: the game folder, or for Preload the staged files' folder.
    const QString target_dir;
    const int timeout_seconds;
    const int index_total_seconds;

    // FreshInstall: fetches every list the index names into piece_lists_, stopping at the first failure.
    void fetch_piece_lists(const release::UpdateIndex& index, net::HttpConnection& connection);

    QByteArray index_body_;
    QMap<QString, QByteArray> piece_lists_;
    std::optional<qint64> unpacked_size_;
    int missing_ = 0;
    int damaged_ = 0;
    int replaced_ = 0;
    int preloaded_ = 0;  // of replaced_: moved into place from the pre-load
    PhaseTimes phases_;
    // The recorded index of the installed release, read once when the record vouches for a file
    // built from pieces; none when absent or unreadable.
    std::optional<std::optional<release::UpdateIndex>> recorded_index_;
};
