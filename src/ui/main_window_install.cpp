// GameLauncher's update installation: download, then extraction, with progress and the retry state.
#include "ui/main_window.h"

#include "app_state.h"
#include "paths.h"
#include "release/names.h"
#include "update_leftovers.h"
#include "utils.h"
#include "workers/update_download_worker.h"
#include "workers/update_extract_worker.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cmath>

void GameLauncher::update_game()
{
    const QStringList running = is_game_running();
    if (!running.isEmpty()) {
        _show_responsive_message_box(QMessageBox::Critical, QStringLiteral("Game Running"),
                                     QString("Cannot update while game is running.\nPlease close: %1")
                                         .arg(running.join(QStringLiteral(", "))));
        return;
    }
    const std::optional<QString>& url = latest_update_info.url;
    if (!url || url->isEmpty()) {
        _show_responsive_message_box(QMessageBox::Critical, QStringLiteral("Update Error"),
                                     QStringLiteral("Update URL is missing."));
        return;
    }
    is_updating = true;
    change_dir_button->setEnabled(false);
    action_button->setEnabled(false);
    progress->setTextVisible(true);

    const QString game_dir = app_state.GAME_DIR.value_or(QString());
    const QString download_path = path_join(game_dir, release::download_file_name(*url));
    // What a killed earlier update left goes first; this one is recorded until it ends.
    clean_update_leftovers(game_dir);
    record_update_start(game_dir, release::download_file_name(*url));
    auto worker = std::make_shared<UpdateDownloadWorker>(*url, download_path, latest_update_info.checksum,
                                                         latest_update_info.size);
    current_update_worker = worker;
    WorkerSignals* signals = worker->signals;
    connect(signals, &WorkerSignals::detailed_progress, this, &GameLauncher::update_detailed_progress);
    connect(signals, &WorkerSignals::error, this, &GameLauncher::handle_update_error);
    connect(signals, &WorkerSignals::result, this, [this, download_path](const QVariant& step) {
        handle_update_step(step.toString(), download_path);
    });
    start_task(worker);
}

void GameLauncher::update_detailed_progress(const ProgressRecord& data)
{
    const QString speed = QString::number(data.speed, 'f', 2);
    if (data.percent == -1) {
        progress->setRange(0, 0);
        status_label->setText(QString("Downloading... (%1 Mbps)").arg(speed));
        return;
    }
    progress->setRange(0, 100);
    progress->setValue(data.percent);
    QString eta_text;
    if (!std::isinf(data.eta)) {
        const double minutes = std::floor(data.eta / 60.0);
        const long long seconds = static_cast<long long>(data.eta - 60.0 * minutes);
        eta_text = QString("ETA: %1m %2s").arg(static_cast<long long>(minutes)).arg(seconds);
    }
    status_label->setText(QString("Downloading: %1% @ %2 Mbps (%3)").arg(data.percent).arg(speed, eta_text));
    action_button->setText(QString("Downloading %1%").arg(data.percent));
}

void GameLauncher::handle_update_step(const QString& step, const std::optional<QString>& file_path)
{
    if (step == QLatin1String("download_complete")) {
        status_label->setText(QStringLiteral("Extracting files..."));
        progress->setRange(0, 100);
        progress->setFormat(QStringLiteral("Extracting: %p%"));
        action_button->setText(QStringLiteral("Extracting..."));

        auto worker = std::make_shared<UpdateExtractWorker>(file_path.value_or(QString()),
                                                            app_state.GAME_DIR.value_or(QString()));
        current_update_worker = worker;
        WorkerSignals* signals = worker->signals;
        connect(signals, &WorkerSignals::progress, progress, &QProgressBar::setValue);
        connect(signals, &WorkerSignals::error, this, &GameLauncher::handle_update_error);
        connect(signals, &WorkerSignals::result, this,
                [this](const QVariant& value) { handle_update_step(value.toString(), std::nullopt); });
        start_task(worker);
    } else if (step == QLatin1String("extract_complete")) {
        status_label->setText(QStringLiteral("Game update complete!"));
        progress->setValue(100);
        progress->setFormat(QStringLiteral("Extraction successful!"));
        update_version_file();
        clear_update_record(app_state.GAME_DIR.value_or(QString()));
        is_updating = false;
        current_update_worker.reset();
        QTimer::singleShot(2000, this, &GameLauncher::reset_and_recheck);
    }
}

void GameLauncher::handle_update_error(const QString& error_type, const QString& message)
{
    is_updating = false;
    current_update_worker.reset();
    change_dir_button->setEnabled(true);
    if (error_type == QLatin1String("Cancelled")) {
        status_label->setText(QStringLiteral("Update cancelled."));
        reset_and_recheck();
        return;
    }
    _show_responsive_message_box(QMessageBox::Critical, error_type, QString("Update failed:\n%1").arg(message));
    const QVector<uint> code_points = message.toUcs4();
    status_label->setText(
        QString("Update Error: %1").arg(QString::fromUcs4(code_points.constData(), std::min(80, code_points.size()))));
    action_button->setText(QStringLiteral("Retry Update"));
    action_button->setEnabled(true);
}
