// Downloading the launcher installer: bounded by the size the signed manifest gives, then judged.
#include "tasks/launcher_installer_worker.h"

#include "core/logging.h"
#include "core/paths.h"
#include "net/http_client.h"
#include "net/sink.h"

#include <QDir>
#include <QFile>

namespace {

// The body must be exactly the size the manifest gives (the stream refuses more as it arrives).
class ExactSize : public net::Validator {
public:
    explicit ExactSize(qint64 expected) : expected_(expected) {}
    // Only counts: the content is left to the digest validator that work() registers beside this
    // one.
    void add(const char*, std::size_t size) override { seen_ += static_cast<qint64>(size); }
    QString judge() override
    {
        // The stream's max_bytes already stops a longer body, so this mainly catches a short one:
        // 990 bytes of an expected 1000 give "size mismatch: expected 1000 bytes, received 990".
        if (seen_ == expected_)
            return {};
        return QStringLiteral("size mismatch: expected %1 bytes, received %2").arg(expected_).arg(seen_);
    }

private:
    qint64 expected_;
    qint64 seen_ = 0;
};

}  // namespace

// The parameters share the members' names, so inside the constructor `installer` means the
// parameter, which is moved from once the member is initialized.
LauncherInstallerWorker::LauncherInstallerWorker(release::LauncherInstaller installer, const QString& folder,
                                                 const QString& file_name, int timeout_seconds)
    : installer(std::move(installer)), folder(folder), file_name(file_name), timeout_seconds(timeout_seconds)
{
}

// Logs only; work() reports the cancelled ending once the stream has returned.
void LauncherInstallerWorker::log_cancel_request()
{
    LOG_WARNING(QStringLiteral("Launcher update download cancel requested."));
}

// The raw text goes to the log, while the window gets a fixed sentence.
void LauncherInstallerWorker::report_unexpected(const QString& text)
{
    LOG_CRITICAL(QString("Unexpected error downloading the launcher update: %1").arg(text));
    fail(FailureKind::LauncherUpdate, QStringLiteral("The launcher update could not be downloaded."));
}

// Each path ends in exactly one fail() or in installer_ready, so a new early exit must report its
// own failure before it returns.
void LauncherInstallerWorker::work()
{
    LOG_INFO(QString("Downloading the launcher update from %1 (%2 bytes)").arg(installer.url).arg(installer.size));
    if (!QDir().mkpath(folder)) {
        LOG_ERROR(QString("Cannot create the launcher update folder %1").arg(folder));
        fail(FailureKind::File, QString("Cannot create the folder %1.").arg(folder));
        return;
    }
    const QString path = path_join(folder, file_name);
    // An installer left from an earlier attempt is never run: this download replaces it or fails.
    if (QFile::exists(path) && !QFile::remove(path)) {
        LOG_ERROR(QString("Cannot remove the earlier launcher installer %1").arg(path));
        fail(FailureKind::File, QString("Cannot replace %1.").arg(path));
        return;
    }

    net::FileSink sink(path, net::FileSink::Policy::TemporaryName);
    ExactSize size(installer.size);
    net::DigestValidator digest(Digest::Algorithm::Sha256, installer.sha256);
    // The sink receives pointers, so both validators have to live until net::stream returns.
    sink.add_validator(&size);
    sink.add_validator(&digest);
    net::StreamCallbacks callbacks;
    callbacks.max_bytes = installer.size;
    // No percent equals -1, so the first call reports even 0.
    int shown = -1;
    callbacks.on_progress = [&](qint64 done) {
        // Multiplied before dividing, in 64 bits: 50,000,000 of 200,000,000 bytes passes through
        // 5,000,000,000 and gives 25. Truncation keeps 100 back until the last byte is in.
        const int percent = static_cast<int>(done * 100 / installer.size);
        if (percent != shown) {
            shown = percent;
            Q_EMIT signals->progress(percent);
        }
    };
    net::HttpOptions options = request_options(timeout_seconds);
    // Demanded although the digest checks the content; the small update, by contrast, lets a
    // checksum decide whether plain http will do.
    options.https_only = true;
    const net::StreamResult outcome = net::stream(installer.url, options, sink, callbacks);

    // Asked before the outcome, so a cancel wins over any ending, even a committed one: the file
    // may then already have its final name, but installer_ready is not sent and the next attempt
    // removes it first.
    if (is_cancelled()) {
        fail(FailureKind::Cancelled, QStringLiteral("The launcher update download was cancelled."));
        return;
    }
    switch (outcome.ending) {
    // The only ending that goes on to installer_ready.
    case net::StreamEnding::Committed:
        break;
    case net::StreamEnding::Cancelled:
        fail(FailureKind::Cancelled, QStringLiteral("The launcher update download was cancelled."));
        return;
    case net::StreamEnding::TooLarge:
        LOG_ERROR(QString("Launcher update refused: %1 sends more than the %2 bytes the manifest gives")
                      .arg(installer.url)
                      .arg(installer.size));
        fail(FailureKind::Verification, QStringLiteral("The launcher update is larger than the release says."));
        return;
    // The error text here is the validator's reason, such as the mismatch ExactSize describes.
    case net::StreamEnding::Refused:
        LOG_ERROR(QString("Launcher update refused: %1 (%2)").arg(outcome.error, installer.url));
        fail(FailureKind::Verification,
             QStringLiteral("The launcher update does not match the release (%1).").arg(outcome.error));
        return;
    case net::StreamEnding::SinkFailed:
    case net::StreamEnding::NotCommitted:
        LOG_ERROR(QString("Cannot store the launcher update in %1: %2").arg(path, outcome.error));
        fail(FailureKind::File, outcome.error);
        return;
    // A failed request has its reason in outcome.http.error, not in outcome.error as the storage
    // endings do.
    case net::StreamEnding::Failed:
        LOG_ERROR(QString("Network error downloading the launcher update: %1").arg(outcome.http.error));
        fail(FailureKind::Network, outcome.http.error);
        return;
    }
    LOG_INFO(QString("Launcher update verified (SHA-256 %1): %2").arg(installer.sha256, path));
    Q_EMIT signals->installer_ready(path);
}
