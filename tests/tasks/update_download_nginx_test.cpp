// The download and extraction tasks against real nginx over loopback HTTPS with a 50 MiB archive.
#include "release/names.h"
#include "install/kept_download.h"
#include "tasks/update_download_worker.h"
#include "tasks/update_extract_worker.h"

#include "support/nginx_server.h"
#include "support/task_recorder.h"
#include "support/test_env.h"
#include "support/zip_builder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace {

// Five stored members of 10,485,760 bytes make an archive of just over 50 MiB. The size has to
// stay a multiple of 8 for fill() and at least 4096 for the tail check in the extraction test.
constexpr std::uint64_t kMemberSize = 10ull << 20;
constexpr int kMembers = 5;

// The sums and products wrap modulo 2^64, which is defined only for unsigned types. Different
// inputs give different outputs, so no two words of the content repeat.
std::uint64_t splitmix64(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Incompressible, reproducible member content; offsets and sizes are multiples of 8 here.
void fill(std::size_t member, std::uint64_t offset, char* buffer, std::size_t size)
{
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        // Each word depends only on the member and its absolute offset, so content written in
        // chunks of whatever size can be regenerated from the middle. The member number sits above
        // bit 40, while the word index stays below 1,310,720, so the two never overlap: member 1
        // at offset 16 gives 2^40 ^ 2.
        const std::uint64_t word = splitmix64((std::uint64_t(member) << 40) ^ ((offset + i) / 8));
        std::memcpy(buffer + i, &word, 8);
    }
}

// Gives 64 lower-case hex digits, or a null string if the file can't be opened.
QString sha256_of_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return QString::fromLatin1(hash.result().toHex());
}

class NginxDownloadTest : public ::testing::Test {
protected:
    // Runs once for the suite, so the tests share one server, one archive and one digest. Without
    // nginx both pointers stay null, and SetUp() turns that into a skip.
    static void SetUpTestSuite()
    {
        if (!NginxServer::available())
            return;
        nginx_ = new NginxServer();
        const QString archive = QDir(nginx_->root_dir()).filePath("vorlan-1.2.zip");
        std::vector<QString> names;
        std::vector<std::uint64_t> sizes;
        for (int i = 0; i < kMembers; ++i) {
            names.push_back(QString("data/pack%1.bin").arg(i));
            sizes.push_back(kMemberSize);
        }
        ASSERT_TRUE(zip_fixture::write_large_zip(archive, names, sizes, zip_fixture::Method::Stored, fill));
        // Read access for others lets nginx serve the archive when its worker processes run under
        // another account, as they do when it is started as root.
        QFile::setPermissions(archive, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        checksum_ = new QString(sha256_of_file(archive));
    }

    static void TearDownTestSuite()
    {
        delete nginx_;
        nginx_ = nullptr;
        delete checksum_;
        checksum_ = nullptr;
    }

    void SetUp() override
    {
        // A skip in SetUp() keeps the test body from running, so the tests can dereference nginx_
        // and checksum_ without checking them.
        if (nginx_ == nullptr)
            GTEST_SKIP() << "nginx is not installed";
        env_.set("VORLAN_CA_BUNDLE", nginx_->ca_bundle_path());
        env_.unset_proxies();
        game_ = QDir(root_.path()).filePath("game");
        url_ = nginx_->url("/vorlan-1.2.zip");
        // The download lands inside the game directory, which is why the mismatch test can look
        // for leftovers by listing that directory alone.
        target_ = QDir(game_).filePath(release::download_file_name(url_));
    }

    // The recorder is attached before the pool gets the task, or early signals such as "started"
    // could be missed. Each call replaces recorder_ and task_, so the pointer returned earlier
    // goes stale, and the previous task must have left the pool by then.
    template <class Signals>
    TaskRecorder* start(std::shared_ptr<WorkerTask> task, Signals* reporter)
    {
        task->set_ca_bundle(nginx_->ca_bundle_path());
        recorder_ = std::make_unique<TaskRecorder>(reporter);
        task_ = std::move(task);
        pool_.start(task_.get());
        return recorder_.get();
    }

    static NginxServer* nginx_;
    static QString* checksum_;
    ScopedEnv env_;
    LogCapture log_;
    QTemporaryDir root_;
    QString game_, url_, target_;
    // Members are destroyed in reverse order, so task_ and recorder_ go before the pool does. That
    // is why the tests call waitForDone() after the finished signal: the signal alone doesn't show
    // that the task has returned from its thread.
    QThreadPool pool_;
    std::shared_ptr<QRunnable> task_;
    std::unique_ptr<TaskRecorder> recorder_;
};

NginxServer* NginxDownloadTest::nginx_ = nullptr;
QString* NginxDownloadTest::checksum_ = nullptr;

TEST_F(NginxDownloadTest, DownloadsVerifiesAndExtracts)
{
    // sha256_of_file() gives lower-case digits, so the upper-case copy passes only if the worker
    // compares without regard to case.
    auto download = std::make_shared<UpdateDownloadWorker>(url_, target_, checksum_->toUpper());
    TaskRecorder* recorder = start(download, download->signals);
    ASSERT_TRUE(recorder->wait_finished(120000));
    pool_.waitForDone();
    // The message is evaluated only when the expectation fails, so errors()[0] is not reached on
    // an empty list.
    EXPECT_TRUE(recorder->errors().empty()) << recorder->errors()[0].second.toStdString();
    EXPECT_EQ(recorder->steps(), QStringList({"started", "completed"}));
    EXPECT_EQ(QFileInfo(target_).size(), QFileInfo(QDir(nginx_->root_dir()).filePath("vorlan-1.2.zip")).size());
    EXPECT_EQ(sha256_of_file(target_), *checksum_);
    for (const ProgressRecord& r : recorder->progress_records()) {
        EXPECT_GE(r.percent, 0);  // nginx sends Content-Length
        EXPECT_LT(r.percent, 100);
    }

    auto extract = std::make_shared<UpdateExtractWorker>(target_, game_);
    recorder = start(extract, extract->signals);
    ASSERT_TRUE(recorder->wait_finished(120000));
    pool_.waitForDone();
    EXPECT_EQ(recorder->steps(), QStringList{"completed"});
    // The five members are equal in size, so each one finished adds a fifth: 1/5 is 20, 2/5 is 40,
    // up to 100.
    EXPECT_EQ(recorder->progress_values(), std::vector<int>({20, 40, 60, 80, 100}));
    EXPECT_FALSE(QFileInfo::exists(target_));
    for (int i = 0; i < kMembers; ++i) {
        const QString member = QDir(game_).filePath(QString("data/pack%1.bin").arg(i));
        ASSERT_EQ(QFileInfo(member).size(), qint64(kMemberSize));
        QFile f(member);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Only the last 4096 bytes are compared, from offset 10,481,664, which is a multiple of 8
        // as fill() needs. Together with the size check this catches a truncated or shifted
        // member.
        ASSERT_TRUE(f.seek(kMemberSize - 4096));
        QByteArray expected(4096, '\0');
        fill(static_cast<std::size_t>(i), kMemberSize - 4096, expected.data(), 4096);
        EXPECT_EQ(f.read(4096), expected) << i;
    }
}

// The whole archive arrives from a real server and is refused: nothing of it stays, under the
// archive's name or any other.
TEST_F(NginxDownloadTest, AChecksumMismatchLeavesNothingBehind)
{
    QString wrong = *checksum_;
    // Changing one digit to another valid one keeps the length and alphabet, so the refusal comes
    // from the comparison and not from a malformed digest.
    wrong[0] = wrong[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    auto download = std::make_shared<UpdateDownloadWorker>(url_, target_, wrong);
    TaskRecorder* recorder = start(download, download->signals);
    ASSERT_TRUE(recorder->wait_finished(120000));
    pool_.waitForDone();
    ASSERT_EQ(recorder->errors().size(), 1u);
    EXPECT_EQ(recorder->errors()[0], std::make_pair(QString("Checksum Error"), QString("File verification failed.")));
    EXPECT_FALSE(QFileInfo::exists(target_));
    // Hidden and system entries are listed too, so a partial file under a dotted name would show.
    // The list is also empty if the directory doesn't exist.
    EXPECT_EQ(QDir(game_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(recorder->names().last(), "finished");
}

TEST_F(NginxDownloadTest, ACancelAtTheStartSendsNoRequestAndMakesNoFile)
{
    auto download = std::make_shared<UpdateDownloadWorker>(url_, target_, *checksum_);
    UpdateDownloadWorker* raw = download.get();
    // Cancelled as the task starts: no request goes out and no file is made.
    QObject::connect(download->signals, &DownloadSignals::started, [raw] { raw->cancel(); });
    TaskRecorder* recorder = start(download, download->signals);
    ASSERT_TRUE(recorder->wait_finished(120000));
    pool_.waitForDone();
    ASSERT_EQ(recorder->errors().size(), 1u);
    EXPECT_EQ(recorder->errors()[0], std::make_pair(QString("Cancelled"), QString("Download cancelled by user.")));
    // The full list of signals is compared, so a progress report between the start and the error
    // would fail the test.
    EXPECT_EQ(recorder->names(), QStringList({"started", "error", "finished"}));
    EXPECT_FALSE(QFileInfo::exists(target_));
}

// Status and body bytes of an access log line in nginx's combined format.
std::pair<int, qint64> status_and_bytes(const QString& line)
{
    // In `"GET /a HTTP/1.1" 206 4096 "-"` the match starts at the quote closing the request and
    // captures 206 and 4096. The byte count leaves out the response headers, so it can be compared
    // with file sizes. A line that doesn't match gives 0 and -1, which no real response has.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\" (\\d{3}) (\\d+) ")).match(line);
    return m.hasMatch() ? std::make_pair(m.captured(1).toInt(), m.captured(2).toLongLong()) : std::make_pair(0, qint64(-1));
}

// A download cancelled at a fifth goes on from the kept bytes; an archive changed on the server in
// the meantime (nginx's ETag follows the file's time) comes whole.
TEST_F(NginxDownloadTest, ACancelledDownloadFetchesOnlyTheRestUnlessTheArchiveChanged)
{
    const QString archive = QDir(nginx_->root_dir()).filePath("vorlan-1.2.zip");
    const qint64 size = QFileInfo(archive).size();
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "archive changed" : "archive unchanged");
        // Clears the finished archive of the previous round, so that each round starts with
        // nothing kept.
        QDir(game_).removeRecursively();
        // Limited, so that the transfer lasts long enough to be cancelled partway.
        auto limit = std::make_shared<std::atomic<qint64>>(qint64(16) << 20);
        auto first = std::make_shared<UpdateDownloadWorker>(url_, target_, *checksum_, size);
        first->set_resumable(true);
        first->set_speed_limit(limit);
        UpdateDownloadWorker* raw = first.get();
        // A connection without a context object runs the lambda in the emitting thread, so the
        // cancel takes hold during the transfer. Later records may call cancel() again.
        QObject::connect(first->signals, &DownloadSignals::detailed_progress, [raw](const ProgressRecord& record) {
            if (record.percent >= 20)
                raw->cancel();
        });
        TaskRecorder* recorder = start(first, first->signals);
        ASSERT_TRUE(recorder->wait_finished(120000));
        pool_.waitForDone();
        ASSERT_EQ(recorder->errors().size(), 1u);
        EXPECT_EQ(recorder->errors()[0].first, "Cancelled");
        // Read before the second download, which removes the kept part when it succeeds.
        const qint64 kept = QFileInfo(kept_part_path(game_)).size();
        ASSERT_GT(kept, 0);
        ASSERT_LT(kept, size);
        if (changed) {
            QFile file(archive);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // Only the time changes, not the content, so checksum_ still fits the archive. An hour
            // ahead is sure to differ from the time it was written.
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime));
        }

        auto second = std::make_shared<UpdateDownloadWorker>(url_, target_, *checksum_, size);
        second->set_resumable(true);
        recorder = start(second, second->signals);
        ASSERT_TRUE(recorder->wait_finished(120000));
        pool_.waitForDone();
        EXPECT_TRUE(recorder->errors().empty());
        EXPECT_EQ(sha256_of_file(target_), *checksum_);
        EXPECT_FALSE(QFileInfo::exists(kept_part_path(game_)));
        const QStringList lines = nginx_->requests_for("/vorlan-1.2.zip");
        ASSERT_FALSE(lines.isEmpty());
        // The last logged request belongs to the second download. With an archive of 52,430,000
        // bytes and 12,000,000 kept, the unchanged round expects status 206 with 40,430,000 bytes,
        // and the changed round 200 with all 52,430,000.
        const auto [status, bytes] = status_and_bytes(lines.last());
        EXPECT_EQ(status, changed ? 200 : 206) << lines.last().toStdString();
        EXPECT_EQ(bytes, changed ? size : size - kept) << lines.last().toStdString();
    }
}

}  // namespace
