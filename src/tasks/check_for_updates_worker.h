// The manifest check task: fetches the manifest (and, with release keys, its signature) over https and reports what it says.
#pragma once

#include "release/fetch_bounds.h"
#include "release/manifest.h"
#include "release/release.h"
#include "release/release_signature.h"
#include "tasks/worker_task.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <QDateTime>

#include <cstddef>
#include <optional>

Q_DECLARE_METATYPE(UpdateRecord)

// What the check finds in an accepted manifest, in this order.
class CheckSignals : public WorkerSignals {
    Q_OBJECT
public:
    using WorkerSignals::WorkerSignals;

Q_SIGNALS:
    // Just before server_data: whether the manifest's signature verified with a configured release key.
    void manifest_verified(bool verified_with_key);
    // The release the accepted manifest describes.
    void server_data(const release::Release& release);
    void background_url_found(const QString& url);
    void icon_url_found(const QString& url);
    void update_info(const UpdateRecord& info);
};

// Reports through `signals`: manifest_verified, server_data, the image URLs and update_info, or one
// error; finished last. Ownership: WorkerTask's rule (the window holds it in a std::shared_ptr).
class CheckForUpdatesWorker : public WorkerTaskWith<CheckSignals> {
public:
    // Construct on the UI thread: the signal object belongs to the constructing thread.
    // `trust` holds the release keys the launcher was built with (none: manifests are taken unsigned)
    // and the record of accepted releases. timeout_seconds bounds each wait for data;
    // total_timeout_seconds the whole request (the signature's too). The defaults are the launcher's
    // manifest bounds, which the publisher's check fetches within too.
    CheckForUpdatesWorker(const QString& server_url, release::ReleaseTrust trust,
                          int timeout_seconds = release::MANIFEST_FETCH.timeout_seconds,
                          int total_timeout_seconds = release::MANIFEST_FETCH.total_timeout_seconds);

protected:
    void work() override;
    void log_cancel_request() override;
    void report_unexpected(const QString& text) override;

private:
    // Each returns false after reporting its failure: the signature over the manifest's exact bytes,
    // then (once parsed) the URL it names and its signing times, judged against the best known time
    // (the clock, or the server's Date when later) and recorded when accepted.
    bool verify_signature(const QByteArray& body, const net::HttpOptions& options);
    bool accept_release(const Manifest& manifest, const std::optional<QDateTime>& server_date);
    void refuse(release::Refusal refusal, const QString& detail);

    const QString server_url;
    const release::ReleaseTrust trust;
    const int timeout_seconds;
    const int total_timeout_seconds;
};

// How much of a manifest's dump reaches the log.
constexpr std::size_t MAX_MANIFEST_DUMP_BYTES = 1024 * 1024;
