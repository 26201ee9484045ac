// The real program, closed or killed halfway through the archive, continues the download at its next start.
#ifndef _WIN32  // signals; Windows has no terminate signal to close the program with
#include "support/https_server.h"
#include "support/test_env.h"
#include "support/test_os.h"
#include "support/zip_builder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The start byte of a "bytes=N-" Range header, or -1.
qint64 range_start(const SeenRequest& request)
{
    const QByteArray range = request.headers.value("range");
    if (!range.startsWith("bytes=") || !range.endsWith('-'))
        return -1;
    bool ok = false;
    const qint64 start = range.mid(6, range.size() - 7).toLongLong(&ok);
    return ok ? start : -1;
}

// Starts the program that presses DOWNLOAD GAME, in the given home.
void start_launcher(QProcess& process, const QString& home, const QString& manifest_url, const QString& ca_bundle)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("VORLAN_MANIFEST_URL", manifest_url);
    environment.insert("VORLAN_CA_BUNDLE", ca_bundle);
    environment.insert("no_proxy", "127.0.0.1,localhost");
    environment.insert("NO_PROXY", "127.0.0.1,localhost");
    environment.remove("LOCALAPPDATA");
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VORLAN_LAUNCHER_STARTING_DOWNLOAD), {});
}

bool wait_until(QProcess& process, const std::function<bool()>& done, int timeout_ms = 60000)
{
    for (int waited = 0; waited < timeout_ms && process.state() == QProcess::Running; waited += 100) {
        if (done())
            return true;
        process.waitForFinished(100);
    }
    return done();
}

class LauncherResume : public ::testing::TestWithParam<int> {};

TEST_P(LauncherResume, TheNextStartFetchesOnlyTheRestAndInstallsTheSameTree)
{
    const QByteArray member = zip_fixture::noise(6 << 20, 3);
    const QByteArray archive = zip_fixture::build_zip({zip_fixture::file("data/pack.bin", member, zip_fixture::Method::Stored)});
    const QString checksum = QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex());
    HttpsServer server;
    server.route("/launcher_version.json",
                 Reply::json(200, QString(R"({"version": "2.0", "update_url": "%1", "update_checksum_sha256": "%2",
                                              "update_size_bytes": %3, "servers": []})")
                                      .arg(server.url("/vorlan-2.0.zip"), checksum)
                                      .arg(archive.size())
                                      .toUtf8()));
    // The first answer stops after half of the archive and holds the connection.
    server.route("/vorlan-2.0.zip", [&](const SeenRequest& request) {
        Reply reply = Reply::ok(archive);
        reply.headers.append(qMakePair(QByteArray("ETag"), QByteArray("\"a1\"")));
        const qint64 start = range_start(request);
        if (start > 0 && request.headers.value("if-range") == "\"a1\"") {
            reply.status = 206;
            reply.body = archive.mid(static_cast<int>(start));
            reply.headers.append(qMakePair(QByteArray("Content-Range"), QByteArray("bytes " + QByteArray::number(start) + '-'
                                                       + QByteArray::number(archive.size() - 1) + '/'
                                                       + QByteArray::number(archive.size()))));
        }
        if (server.request_count("/vorlan-2.0.zip") == 1)
            reply.stall_at = archive.size() / 2;
        return reply;
    });

    QTemporaryDir home;
    const QString game = QDir(home.path()).filePath("VorlanServer");
    const QString part = QDir(game).filePath(".vorlan-download.part");
    {
        QProcess first;
        start_launcher(first, home.path(), server.url("/launcher_version.json"), server.ca_bundle_path());
        ASSERT_TRUE(first.waitForStarted(10000));
        // The writer hands bytes to the disk in batches of 256 KiB: all but the last batch of the
        // first half is on disk once it has caught up with the stalled transfer.
        ASSERT_TRUE(wait_until(first, [&] { return QFileInfo(part).size() > archive.size() / 2 - (256 << 10); }))
            << QFileInfo(part).size();
        send_signal(first.processId(), GetParam());
        ASSERT_TRUE(first.waitForFinished(30000));
    }
    const qint64 kept = QFileInfo(part).size();
    ASSERT_GT(kept, 0);
    EXPECT_FALSE(QFileInfo::exists(QDir(game).filePath("vorlan-2.0.zip")));

    QProcess second;
    start_launcher(second, home.path(), server.url("/launcher_version.json"), server.ca_bundle_path());
    ASSERT_TRUE(second.waitForStarted(10000));
    const QString version_file = QDir(game).filePath("version.txt");
    EXPECT_TRUE(wait_until(second, [&] { return read_text_file(version_file) == "2.0"; }));
    second.kill();
    second.waitForFinished(10000);

    const QList<SeenRequest> requests = server.requests("/vorlan-2.0.zip");
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(range_start(requests[1]), kept);
    QFile installed(QDir(game).filePath("data/pack.bin"));
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    EXPECT_TRUE(installed.readAll() == member);
    EXPECT_FALSE(QFileInfo::exists(part));
    EXPECT_FALSE(QFileInfo::exists(QDir(game).filePath("vorlan-2.0.zip")));
}

// Closed in order (the window cancels the download) and killed outright.
INSTANTIATE_TEST_SUITE_P(CloseAndKill, LauncherResume, ::testing::Values(SIGTERM, SIGKILL));

}  // namespace
#endif
