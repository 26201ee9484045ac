// GameLauncher's update installation: download, then extraction, with progress and the retry state.
#include "ui/main_window.h"

#include "core/logging.h"
#include "core/paths.h"
#include "install/install_record.h"
#include "install/kept_download.h"
#include "release/messages.h"
#include "release/names.h"
#include "settings/app_state.h"
#include "tasks/update_download_worker.h"
#include "tasks/update_extract_worker.h"
#include "ui/utils.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <optional>

namespace {

// The first `count` characters of `text` (code points, so no pair is cut in half).
QString first_characters(const QString& text, int count)
{
    // Counting code points makes an emoji one character, though it takes two QChars. The smaller
    // of the two counts keeps the read inside the vector, so a text shorter than the limit comes
    // back whole.
    const QVector<uint> code_points = text.toUcs4();
    return QString::fromUcs4(code_points.constData(), std::min(count, code_points.size()));
}

// The status line while a download tries another of the archive's URLs.
QString mirror_status(int position, int count, const QString& host)
{
    return QString("Trying mirror %1 of %2: %3...").arg(position).arg(count).arg(host);
}

}  // namespace

void GameLauncher::update_game()
{
    if (refuse_while_game_runs(QStringLiteral("Cannot update while game is running.")))
        return;
    // A pre-load writes into the game folder's staging, which this update may take files from.
    stop_preload(true);
    const std::optional<QString>& url = latest_update_info.url;
    if (!url || url->isEmpty()) {
        _show_responsive_message_box(QMessageBox::Critical, QStringLiteral("Update Error"),
                                     release::message_text(release::Message::UpdateUrlMissing));
        return;
    }
    is_updating = true;
    change_dir_button->setEnabled(false);
    action_button->setEnabled(false);
    progress->setTextVisible(true);

    InstallRecord(app_state.GAME_DIR.value_or(QString())).begin(release::download_file_name(*url));
    // The recorded index stays until a completed update replaces it: Verify Files can still
    // repair the installed release after this update fails.
    pending_index_.clear();
    pending_piece_lists_.clear();
    pending_unpacked_size_.reset();
    const bool has_index = latest_update_info.index_url && !latest_update_info.index_url->isEmpty()
        && latest_update_info.index_checksum && !latest_update_info.index_checksum->isEmpty();
    if (!has_index) {
        start_full_download();
        return;
    }
    start_small_task(get_current_version() ? SmallUpdateWorker::Mode::Update : SmallUpdateWorker::Mode::FreshInstall);
}

// Downloads the whole archive and passes its path on to extraction. It is reached from update_game
// directly or from a small task that reports full_update_needed, and in both cases update_game has
// already set is_updating and locked the controls.
void GameLauncher::start_full_download()
{
    const QString url = latest_update_info.url.value_or(QString());
    const QString download_path = path_join(app_state.GAME_DIR.value_or(QString()), release::download_file_name(url));
    auto worker = std::make_shared<UpdateDownloadWorker>(url, download_path, latest_update_info.checksum,
                                                         latest_update_info.size);
    worker->set_resumable(true);
    worker->set_mirrors(latest_update_info.mirrors);
    worker->set_speed_limit(download_speed_limit_);
    // Known only when a small task ran first and read it; otherwise the optional is empty.
    worker->set_unpacked_size(pending_unpacked_size_);
    const qint64 kept = usable_kept_bytes(app_state.GAME_DIR.value_or(QString()), url, latest_update_info.checksum,
                                          latest_update_info.size);
    // The size test also keeps the division away from a missing or zero size. With 250 bytes kept
    // of 1000 the line says 25%, and the integer division drops any fraction.
    if (kept > 0 && latest_update_info.size.value_or(0) > 0)
        status_label->setText(QString("Resuming download at %1%...").arg(kept * 100 / *latest_update_info.size));
    current_update_worker = worker;
    DownloadSignals* signals = worker->signals;
    connect(signals, &DownloadSignals::detailed_progress, this, &GameLauncher::update_detailed_progress);
    connect(signals, &DownloadSignals::mirror_tried, status_label, [this](int position, int count, const QString& host) {
        status_label->setText(mirror_status(position, count, host));
    });
    connect(signals, &DownloadSignals::error, this, &GameLauncher::handle_update_error);
    // The path is captured by value, because the local variable is gone when the download
    // completes.
    connect(signals, &DownloadSignals::completed, this, [this, download_path] {
        handle_update_step(UpdateStep::DownloadComplete, download_path);
    });
    start_task(worker);
}

void GameLauncher::start_small_task(SmallUpdateWorker::Mode mode)
{
    const bool verifying = mode == SmallUpdateWorker::Mode::Verify;
    const QString game_dir = app_state.GAME_DIR.value_or(QString());
    SmallUpdateSource source;
    // Repairs need the installed release on the server: the last check's, when it is the installed one.
    if (!verifying || latest_update_info.version == get_current_version()) {
        source.archive_url = latest_update_info.url.value_or(QString());
        source.archive_checksum = latest_update_info.checksum;
        source.archive_size = latest_update_info.size;
        source.archive_mirrors = latest_update_info.mirrors;
    }
    if (!verifying) {
        source.index_url = latest_update_info.index_url.value_or(QString());
        source.index_checksum = latest_update_info.index_checksum.value_or(QString());
    } else if (!source.archive_url.isEmpty()) {
        // The repair reads the recorded index; beside the installed release's index lie the piece
        // lists that let a damaged large file be repaired piece by piece.
        source.index_url = latest_update_info.index_url.value_or(QString());
    }
    auto worker = std::make_shared<SmallUpdateWorker>(mode, source, game_dir);
    worker->set_speed_limit(download_speed_limit_);
    current_update_worker = worker;
    SmallUpdateSignals* signals = worker->signals;
    connect(signals, &SmallUpdateSignals::detailed_progress, this, &GameLauncher::update_detailed_progress);
    connect(signals, &SmallUpdateSignals::progress, progress, &QProgressBar::setValue);
    connect(signals, &SmallUpdateSignals::mirror_tried, status_label, [this](int position, int count, const QString& host) {
        status_label->setText(mirror_status(position, count, host));
    });
    connect(signals, &SmallUpdateSignals::error, this,
            verifying ? &GameLauncher::handle_verify_error : &GameLauncher::handle_update_error);
    if (!verifying) {
        connect(signals, &SmallUpdateSignals::started, this, [this] {
            // The index comes first; a slow server shows here rather than as a frozen window.
            status_label->setText(QStringLiteral("Fetching the update index..."));
            progress->setRange(0, 0);
        });
    }
    connect(signals, &SmallUpdateSignals::check_started, this, [this, verifying] {
        status_label->setText(verifying ? QStringLiteral("Verifying files...") : QStringLiteral("Checking installed files..."));
        progress->setRange(0, 100);
    });
    // Weak: the signal object holds these connections, and the task holds the signal object.
    const std::weak_ptr<SmallUpdateWorker> task = worker;
    connect(signals, &SmallUpdateSignals::full_update_needed, this, [this, task] {
        const std::shared_ptr<SmallUpdateWorker> held = task.lock();
        pending_index_ = held ? held->index_body() : QByteArray();
        pending_piece_lists_ = held ? held->piece_lists() : QMap<QString, QByteArray>();
        pending_unpacked_size_ = held ? held->unpacked_size() : std::nullopt;
        start_full_download();
    });
    connect(signals, &SmallUpdateSignals::installed, this,
            [this] { handle_update_step(UpdateStep::ExtractComplete, std::nullopt); });
    connect(signals, &SmallUpdateSignals::verified, this, [this, task] {
        if (const std::shared_ptr<SmallUpdateWorker> held = task.lock())
            handle_verify_step(held->missing_count(), held->damaged_count());
    });
    start_task(worker);
}

// Shows one progress record in the bar, the status line and the button text. The button stays
// disabled throughout, as update_game left it.
void GameLauncher::update_detailed_progress(const ProgressRecord& data)
{
    const QString speed = QString::number(data.speed, 'f', 2);
    // A percent of -1 means the share done is not known, so the bar turns into a busy indicator
    // and the button keeps its last text.
    if (data.percent == -1) {
        progress->setRange(0, 0);
        status_label->setText(QString("Downloading... (%1 Mbps)").arg(speed));
        return;
    }
    progress->setRange(0, 100);
    progress->setValue(data.percent);
    QString eta_text;
    // Tested first because converting an infinite value to an integer is undefined.
    if (!std::isinf(data.eta)) {
        // An eta of 125.7 seconds gives 2 minutes and a rest of 5.7, cut to 5: "ETA: 2m 5s".
        const double minutes = std::floor(data.eta / 60.0);
        const long long seconds = static_cast<long long>(data.eta - 60.0 * minutes);
        eta_text = QString("ETA: %1m %2s").arg(static_cast<long long>(minutes)).arg(seconds);
    }
    status_label->setText(QString("Downloading: %1% @ %2 Mbps (%3)").arg(data.percent).arg(speed, eta_text));
    set_action_state(ActionState::Downloading, QString(), data.percent);
}

void GameLauncher::handle_update_step(UpdateStep step, const std::optional<QString>& file_path)
{
    if (step == UpdateStep::DownloadComplete) {
        status_label->setText(QStringLiteral("Extracting files..."));
        progress->setRange(0, 100);
        progress->setFormat(QStringLiteral("Extracting: %p%"));
        set_action_state(ActionState::Extracting);

        auto worker = std::make_shared<UpdateExtractWorker>(file_path.value_or(QString()),
                                                            app_state.GAME_DIR.value_or(QString()));
        // The task records the release's index and files before it reports `completed`.
        worker->record_installed(pending_index_);
        worker->use_piece_lists(pending_piece_lists_);
        pending_index_.clear();
        pending_piece_lists_.clear();
        pending_unpacked_size_.reset();
        current_update_worker = worker;
        ExtractionSignals* signals = worker->signals;
        connect(signals, &ExtractionSignals::progress, progress, &QProgressBar::setValue);
        connect(signals, &ExtractionSignals::error, this, &GameLauncher::handle_update_error);
        connect(signals, &ExtractionSignals::completed, this,
                [this] { handle_update_step(UpdateStep::ExtractComplete, std::nullopt); });
        start_task(worker);
    } else if (step == UpdateStep::ExtractComplete) {
        status_label->setText(QStringLiteral("Game update complete!"));
        progress->setValue(100);
        progress->setFormat(QStringLiteral("Extraction successful!"));
        // The task recorded the release's index and files; the version comes last.
        update_version_file();
        is_updating = false;
        current_update_worker.reset();
        QTimer::singleShot(2000, this, &GameLauncher::reset_and_recheck);
    }
}

// Common end for failures of the small task, the download and the extraction. The update is marked
// as over first, since the cancelled path goes straight into a recheck that refuses to run while
// is_updating is set.
void GameLauncher::handle_update_error(FailureKind kind, const QString& message)
{
    is_updating = false;
    current_update_worker.reset();
    change_dir_button->setEnabled(true);
    if (kind == FailureKind::Cancelled) {
        status_label->setText(QStringLiteral("Update cancelled."));
        reset_and_recheck();
        return;
    }
    _show_responsive_message_box(QMessageBox::Critical, failure_type_name(kind), QString("Update failed:\n%1").arg(message));
    // The box above shows the whole message; the status line has room for its first 80 characters
    // only.
    status_label->setText(QString("Update Error: %1").arg(first_characters(message, 80)));
    set_action_state(ActionState::RetryUpdate);
    action_button->setEnabled(true);
}

void GameLauncher::handle_verify_files()
{
    if (is_updating)
        return;
    if (refuse_while_game_runs(QStringLiteral("Cannot verify files while the game is running.")))
        return;
    stop_preload(true);
    const QString game_dir = app_state.GAME_DIR.value_or(QString());
    if (!InstallRecord(game_dir).has_index())
        return;
    LOG_INFO(QStringLiteral("Verifying the installed files of version %1 in %2").arg(get_current_version().value_or(QStringLiteral("0")), game_dir));
    // A repair writes temporary files as an update does: recorded, so that a killed one leaves
    // nothing behind after the next start.
    InstallRecord(game_dir).begin(QString());
    is_updating = true;
    change_dir_button->setEnabled(false);
    action_button->setEnabled(false);
    update_play_button_states(false);
    progress->setTextVisible(true);
    progress->setRange(0, 100);
    progress->setValue(0);
    status_label->setText(QStringLiteral("Verifying files..."));
    start_small_task(SmallUpdateWorker::Mode::Verify);
}

// Ends a verification that ran through. The record opened by begin() is dropped, and the flag and
// the worker are cleared before the controls are unlocked.
void GameLauncher::handle_verify_step(int missing, int damaged)
{
    InstallRecord(app_state.GAME_DIR.value_or(QString())).forget();
    is_updating = false;
    current_update_worker.reset();
    // Back to the state the last check left, then the outcome in the status line.
    handle_update_check_finished();
    progress->setValue(100);
    // With 2 missing and 1 damaged the line reads "3 files repaired (2 missing, 1 damaged)"; a
    // total of 1 takes the singular form.
    const int repaired = missing + damaged;
    if (repaired == 0) {
        status_label->setText(QStringLiteral("Verification complete: all files are intact."));
        return;
    }
    status_label->setText(QString("Verification complete: %1 repaired (%2 missing, %3 damaged).")
                              .arg(repaired == 1 ? QStringLiteral("1 file") : QString("%1 files").arg(repaired))
                              .arg(missing)
                              .arg(damaged));
}

// Ends a failed or cancelled verification. Unlike handle_update_error it starts no recheck on a
// cancel and sets no retry state: the values of the last check are still there to restore the
// buttons from.
void GameLauncher::handle_verify_error(FailureKind kind, const QString& message)
{
    // The task removed its own temporary files on the way out.
    InstallRecord(app_state.GAME_DIR.value_or(QString())).forget();
    is_updating = false;
    current_update_worker.reset();
    // Runs before the status texts below, because it can write a version message of its own into
    // the same line.
    handle_update_check_finished();
    if (kind == FailureKind::Cancelled) {
        status_label->setText(QStringLiteral("Verification cancelled."));
        return;
    }
    _show_responsive_message_box(QMessageBox::Critical, failure_type_name(kind),
                                 QString("Verification failed:\n%1").arg(message));
    status_label->setText(QString("Verify Error: %1").arg(first_characters(message, 80)));
}
