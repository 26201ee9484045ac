// GameLauncher's pre-load: the next release fetched ahead of its day into the game folder's staging.
#include "ui/main_window.h"

#include "core/logging.h"
#include "install/preload_staging.h"
#include "release/next_release.h"
#include "settings/app_state.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocale>
#include <QThread>

namespace {

// How long a caller that needs the game folder waits for a cancelled pre-load to end; a request
// stops within about a second of a cancel, and a file being hashed or moved at its next block.
constexpr qint64 kPreloadStopWaitMs = 10000;

// When the publisher means the next release to go live, in the player's time; empty when not said.
QString go_live_text(const release::NextRelease& next)
{
    if (!next.activate_at || !next.update.version)
        return {};
    return QString("Version %1 goes live on %2")
        .arg(*next.update.version, QLocale().toString(next.activate_at->toLocalTime(), QLocale::ShortFormat));
}

}  // namespace

void GameLauncher::consider_preload()
{
    if (!app_state.GAME_DIR || closing_ || launcher_is_outdated || !manifest_accepted_ || !accepted_release
        || !preload_task_.expired())
        return;
    const QString game_dir = *app_state.GAME_DIR;
    const PreloadStaging staging(game_dir);
    const std::optional<QString> installed = get_current_version();
    const std::optional<release::NextRelease>& next = accepted_release->next;
    const std::optional<StagedRelease> staged = staging.staged();
    // A staging is of use while the manifest names its release, as the current or the next one,
    // and that release is not installed yet.
    if (staged) {
        const bool named = staged->version == latest_update_info.version || (next && staged->version == next->update.version);
        if (!named || staged->version == installed) {
            LOG_INFO(QString("Removing the pre-loaded Version %1").arg(staged->version));
            staging.remove();
        }
    } else if (staging.exists()) {
        staging.remove();  // no readable record: nothing in it can be told apart
    }
    show_preload_line(QString());
    if (action_view_.state != ActionState::Current || !next)
        return;
    const QString refusal = release::preload_refusal(*next, installed);
    if (!refusal.isEmpty()) {
        LOG_WARNING(QString("Not pre-loading the next release: %1").arg(refusal));
        return;
    }
    const QString version = *next->update.version;
    if (!release::preload_due(*next, QDateTime::currentDateTimeUtc(), accepted_release->signed_at)) {
        LOG_INFO(QString("Version %1 is pre-loaded from %2").arg(version, next->preload_after->toString(Qt::ISODate)));
        return;
    }
    // Staged whole already: the update that takes it checks every file, so nothing is read now.
    if (staged && staged->ready && staged->version == version
        && staged->index_checksum.compare(next->update.index_checksum.value_or(QString()), Qt::CaseInsensitive) == 0
        && staging.exists()) {
        show_preload_line(QString("%1 is ready").arg(version), go_live_text(*next));
        return;
    }
    start_preload(*next);
}

void GameLauncher::start_preload(const release::NextRelease& next)
{
    const QString version = next.update.version.value_or(QString());
    SmallUpdateSource source;
    source.archive_url = next.update.url.value_or(QString());
    source.archive_checksum = next.update.checksum;
    source.archive_size = next.update.size;
    source.archive_mirrors = next.update.mirrors;
    source.index_url = next.update.index_url.value_or(QString());
    source.index_checksum = next.update.index_checksum.value_or(QString());
    source.preload_version = version;
    const QString live = go_live_text(next);

    LOG_INFO(QString("Pre-loading Version %1").arg(version));
    auto worker = std::make_shared<SmallUpdateWorker>(SmallUpdateWorker::Mode::Preload, source, *app_state.GAME_DIR);
    worker->set_speed_limit(download_speed_limit_);
    preload_task_ = worker;
    show_preload_line(QString("Pre-loading %1: 0%").arg(version), live);
    SmallUpdateSignals* signals = worker->signals;
    connect(signals, &SmallUpdateSignals::detailed_progress, preload_label, [this, version, live](const ProgressRecord& record) {
        if (record.percent >= 0)
            show_preload_line(QString("Pre-loading %1: %2%").arg(version).arg(record.percent), live);
    });
    connect(signals, &SmallUpdateSignals::installed, preload_label, [this, version, live] {
        LOG_INFO(QString("Pre-load complete: Version %1").arg(version));
        show_preload_line(QString("%1 is ready").arg(version), live);
    });
    connect(signals, &SmallUpdateSignals::error, preload_label, [this, version](FailureKind kind, const QString& message) {
        // Play goes on either way; what was checked stays staged for the next try.
        if (kind == FailureKind::Cancelled)
            LOG_INFO(QString("Pre-load of Version %1 paused").arg(version));
        else
            LOG_WARNING(QString("Pre-load of Version %1 failed - Type: %2, Message: %3")
                            .arg(version, failure_type_name(kind), message));
        show_preload_line(QString());
    });
    start_task(worker);
}

void GameLauncher::stop_preload(bool wait)
{
    show_preload_line(QString());
    if (std::shared_ptr<SmallUpdateWorker> task = preload_task_.lock())
        task->cancel();
    else
        return;
    if (!wait)
        return;
    // The pool drops the task when its run returns, which expires the window's weak reference.
    QElapsedTimer waited;
    waited.start();
    while (!preload_task_.expired() && waited.elapsed() < kPreloadStopWaitMs)
        QThread::msleep(10);
    if (!preload_task_.expired())
        LOG_WARNING("The pre-load did not stop in time; going on beside it.");
}

void GameLauncher::show_preload_line(const QString& text, const QString& detail)
{
    if (!preload_label)
        return;
    preload_label->setText(text);
    preload_label->setToolTip(detail);
    preload_label->setAccessibleDescription(detail.isEmpty() ? QStringLiteral("Pre-load") : detail);
    preload_label->setVisible(!text.isEmpty());
}
