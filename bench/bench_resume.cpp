// Cut, resumed and rate-limited runs of the download task, for bench/run's "resume" and "limit" parts.
//   bench_resume cut URL GAME_DIR SHA256 SIZE PERCENT   cancels at PERCENT, then runs again to the end
//   bench_resume limit URL GAME_DIR SHA256 SIZE MBPS SECONDS   downloads under the limit, stops after SECONDS
//   bench_resume mirror URL GAME_DIR SHA256 SIZE MIRROR_URL   downloads from URL, moving on to MIRROR_URL
// Prints what it measured as "key value" lines.
#include "install/kept_download.h"
#include "settings/app_config.h"
#include "tasks/update_download_worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

// Each mode of main runs the download task through run_download, then prints what it left behind
// or how long it took. run_download blocks until the task ends and gathers its signals into a Run,
// while the mode's callback may cancel the task from a progress record. Partial results come from
// the size of the kept part file, so they are read after run_download returns.
struct Run {
    bool complete = false;
    QString failure;
    double last_speed_mbps = 0;  // as the window would show it
};

// Works on the calling thread. The part file outlives the call, so a second call with the same
// game_dir can carry on where a cancelled one stopped.
Run run_download(const QString& url, const QString& game_dir, const QString& sha, qint64 size,
                 const std::function<void(UpdateDownloadWorker&, const ProgressRecord&)>& on_progress,
                 const std::shared_ptr<std::atomic<qint64>>& limit = nullptr, const QStringList& mirrors = {})
{
    UpdateDownloadWorker task(url, QDir(game_dir).filePath("download.zip"), sha, size);
    task.set_ca_bundle(ca_bundle_path());
    task.set_resumable(true);
    task.set_mirrors(mirrors);
    if (limit)
        task.set_speed_limit(limit);
    Run run;
    // A connection to a lambda without a receiver object is direct, so these run inside task.run()
    // and can write to the local Run by reference.
    QObject::connect(task.signals, &DownloadSignals::completed, [&] { run.complete = true; });
    QObject::connect(task.signals, &DownloadSignals::error, [&](FailureKind kind, const QString& message) {
        run.failure = failure_type_name(kind) + QLatin1String(": ") + message;
    });
    QObject::connect(task.signals, &DownloadSignals::detailed_progress, [&](const ProgressRecord& record) {
        run.last_speed_mbps = record.speed;
        if (on_progress)
            on_progress(task, record);
    });
    task.run();
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 7) {
        std::fprintf(stderr, "usage: bench_resume cut|limit URL GAME_DIR SHA256 SIZE (PERCENT | MBPS SECONDS)\n");
        return 2;
    }
    const QString mode = QString::fromUtf8(argv[1]);
    const QString url = QString::fromUtf8(argv[2]);
    const QString game_dir = QString::fromLocal8Bit(argv[3]);
    const QString sha = QString::fromUtf8(argv[4]);
    const qint64 size = QByteArray(argv[5]).toLongLong();
    QDir().mkpath(game_dir);

    if (mode == QLatin1String("cut")) {
        const int percent = QByteArray(argv[6]).toInt();
        // The cut falls at the first progress record at or past PERCENT, not exactly on it.
        run_download(url, game_dir, sha, size, [percent](UpdateDownloadWorker& task, const ProgressRecord& record) {
            if (record.percent >= percent)
                task.cancel();
        });
        // Must be read before the second run, which continues from this file. A missing file
        // counts as 0.
        const qint64 kept = QFileInfo(kept_part_path(game_dir)).size();
        std::printf("kept %lld\n", static_cast<long long>(kept));
        // Piped output is block-buffered, so without the flush a reader would get the kept size
        // only after the second run.
        std::fflush(stdout);
        const Run second = run_download(url, game_dir, sha, size, nullptr);
        if (!second.complete) {
            std::fprintf(stderr, "%s\n", second.failure.toLocal8Bit().constData());
            return 1;
        }
        return 0;
    }
    if (mode == QLatin1String("limit") && argc >= 8) {
        const int mbps = QByteArray(argv[6]).toInt();
        const double seconds = QByteArray(argv[7]).toDouble();
        auto limit = std::make_shared<std::atomic<qint64>>(static_cast<qint64>(mbps) * 1048576);
        QElapsedTimer clock;
        clock.start();
        // The time is checked only when a progress record arrives, so the stop can come after
        // SECONDS; the clock is read again below for the real duration.
        const Run run = run_download(url, game_dir, sha, size, [&](UpdateDownloadWorker& task, const ProgressRecord&) {
            if (clock.elapsed() >= seconds * 1000)
                task.cancel();
        }, limit);
        const double elapsed = clock.elapsed() / 1000.0;
        // This is the whole part file, so the rate holds only if GAME_DIR had none at the start.
        const qint64 fetched = QFileInfo(kept_part_path(game_dir)).size();
        // Both rates are bytes per second: a last speed of 80 is shown as 80 * 1048576 / 8 =
        // 10485760.
        std::printf("seconds %.3f\nbytes %lld\nrate %.0f\nshown %.0f\n", elapsed, static_cast<long long>(fetched),
                    fetched / elapsed, run.last_speed_mbps * 1048576.0 / 8.0);
        return 0;
    }
    if (mode == QLatin1String("mirror")) {
        QElapsedTimer clock;
        clock.start();
        const Run run = run_download(url, game_dir, sha, size, nullptr, nullptr, QStringList{QString::fromUtf8(argv[6])});
        std::printf("complete %d\nseconds %.3f\n", run.complete ? 1 : 0, clock.elapsed() / 1000.0);
        if (!run.complete)
            std::fprintf(stderr, "%s\n", run.failure.toLocal8Bit().constData());
        return run.complete ? 0 : 1;
    }
    std::fprintf(stderr, "unknown mode\n");
    return 2;
}
