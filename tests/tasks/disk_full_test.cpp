// A disk that fills up during a download or an extraction: the player reads the system's reason, nothing half-written stays.
#include "tasks/update_download_worker.h"
#include "tasks/update_extract_worker.h"

#include "support/https_server.h"
#include "support/scoped_mount.h"
#include "support/task_recorder.h"
#include "support/test_env.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace {

enum class Task { Download, Extraction };
// How the disk runs out: a real 64 KiB tmpfs (needs root), or a file size limit on this process,
// which any user can set and which ends a write just like a full disk does: a short count first,
// then a failure with the reason ("File too large").
enum class Limit { Tmpfs, FileSize };

TEST(DiskFull, TheSystemsReasonReachesThePlayerAndNothingHalfWrittenStays)
{
    struct Case {
        const char* label;
        Task task;
        Limit limit;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"extraction onto a full tmpfs", Task::Extraction, Limit::Tmpfs, "No space left on device"},
        {"download onto a full tmpfs", Task::Download, Limit::Tmpfs, "No space left on device"},
        {"extraction past the file size limit", Task::Extraction, Limit::FileSize, "File too large"},
        {"download past the file size limit", Task::Download, Limit::FileSize, "File too large"},
    };
    const QByteArray big = zip_fixture::noise(1 << 20, 5);
    HttpsServer server(HttpsServer::Options{HttpsServer::Certificate::Trusted, false});
    server.route("/big.zip", Reply::ok(big));
    ScopedEnv env;
    env.set("VORLAN_CA_BUNDLE", server.ca_bundle_path());
    env.unset_proxies();

    for (const Case& c : cases) {
        if (c.limit == Limit::FileSize && !FileSizeLimit::supported()) {
            std::cout << "[ SKIPPED  ] " << c.label << ": Windows has no per-process file size limit\n";
            continue;
        }
        if (c.limit == Limit::Tmpfs && !running_as_root()) {
            std::cout << "[ SKIPPED  ] " << c.label << ": mounting a tmpfs needs root, and the suite runs as a plain user\n";
            continue;
        }
        LogCapture log;
        QTemporaryDir root;
        const QString game = QDir(root.path()).filePath("game");
        QDir().mkpath(game);
        std::unique_ptr<ScopedMount> tmpfs;
        if (c.limit == Limit::Tmpfs) {
            tmpfs = std::make_unique<ScopedMount>(QString(), game);
            ASSERT_TRUE(tmpfs->mounted()) << c.label;
        }
        // The archive to extract lies beside the game folder, so only the member fills the disk.
        const QString zip = QDir(root.path()).filePath("update.zip");
        ASSERT_TRUE(zip_fixture::write_bytes(zip, zip_fixture::build_zip({zip_fixture::file("big.bin", big, zip_fixture::Method::Stored)})));

        std::shared_ptr<WorkerTask> task;
        WorkerSignals* signals = nullptr;
        if (c.task == Task::Extraction) {
            auto extract = std::make_shared<UpdateExtractWorker>(zip, game);
            signals = extract->signals;
            task = extract;
        } else {
            auto download = std::make_shared<UpdateDownloadWorker>(server.url("/big.zip"), QDir(game).filePath("big.zip"));
            signals = download->signals;
            task = download;
        }
        task->set_ca_bundle(server.ca_bundle_path());
        TaskRecorder recorder(signals);
        {
            // A size that is no multiple of any write.
            std::unique_ptr<FileSizeLimit> limit;
            if (c.limit == Limit::FileSize)
                limit = std::make_unique<FileSizeLimit>(100000);
            QThreadPool pool;
            pool.start(task.get());
            EXPECT_TRUE(recorder.wait_finished()) << c.label;
            pool.waitForDone();
        }
        const auto errors = recorder.errors();
        ASSERT_EQ(errors.size(), 1u) << c.label;
        const auto& [type, message] = errors[0];
        if (c.task == Task::Extraction) {
            EXPECT_EQ(type, "Extraction Error") << c.label;
            EXPECT_EQ(message, QString("Could not extract files: Cannot write '%1': %2")
                                   .arg(QDir(game).filePath("big.bin"), c.reason)) << c.label;
        } else {
            EXPECT_EQ(type, "File Error") << c.label;
            EXPECT_EQ(message, QString("Cannot write to disk: %1").arg(c.reason)) << c.label;
        }
        QStringList left;
        QDirIterator it(game, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            left << it.next();
        EXPECT_TRUE(left.isEmpty()) << c.label << ": " << left.join(", ").toStdString();
    }
}

}  // namespace
