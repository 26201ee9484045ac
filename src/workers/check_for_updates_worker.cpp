// The manifest check task: one https GET, the manifest parsed in document order, the findings emitted.
#include "workers/check_for_updates_worker.h"

#include "logging.h"
#include "net/http_client.h"

#include <exception>
#include <stdexcept>

namespace {

bool has_text(const std::optional<QString>& value)
{
    return value && !value->isEmpty();
}

}  // namespace

CheckForUpdatesWorker::CheckForUpdatesWorker(const QString& server_url, int timeout_seconds)
    : WorkerTask(true), server_url(server_url), timeout_seconds(timeout_seconds)
{
}

void CheckForUpdatesWorker::log_cancel_request()
{
    LOG_WARNING(QStringLiteral("Update check cancel requested."));
}

void CheckForUpdatesWorker::report_unexpected(const QString& text)
{
    // Nothing in the check is expected to throw; should it, the check still ends with one pair.
    LOG_CRITICAL(QString("Unexpected error checking updates: %1").arg(text));
    fail(QStringLiteral("Server Data Error"), QStringLiteral("Invalid data format received."));
}

void CheckForUpdatesWorker::work()
{
    LOG_INFO(QString("Checking for updates at %1...").arg(server_url));
    net::HttpOptions options = request_options(timeout_seconds);
    // The manifest names the archive and its checksum, so it is only ever taken over https.
    options.https_only = true;
    const net::HttpResult answer = net::get(server_url, options);
    if (!answer.ok) {
        LOG_ERROR(QString("Network error checking updates: %1").arg(answer.error));
        fail(QStringLiteral("Network Error"), answer.error);
        return;
    }

    Manifest manifest;
    std::string dump;
    try {
        manifest = Manifest::parse(answer.body.constBegin(), answer.body.constEnd());
        if (!manifest.is_object())
            throw std::runtime_error(std::string("expected a JSON object at the top level, got ") + manifest.type_name());
        dump = manifest.dump(2, ' ', true);
    } catch (const std::exception& e) {
        LOG_ERROR(QString("Error processing server data: %1").arg(QString::fromUtf8(e.what())));
        fail(QStringLiteral("Server Data Error"), QStringLiteral("Invalid data format received."));
        return;
    }

    LOG_INFO(QStringLiteral("Received server data: ") + QString::fromStdString(dump));
    Q_EMIT signals->server_data(manifest);
    const std::optional<QString> background = release::text_value(manifest, "background_url");
    if (has_text(background))
        Q_EMIT signals->background_url_found(*background);
    const std::optional<QString> icon = release::text_value(manifest, "icon");
    if (has_text(icon))
        Q_EMIT signals->icon_url_found(*icon);
    const UpdateRecord record = update_record_from(manifest);
    if (has_text(record.version))
        Q_EMIT signals->update_info(record);
    else
        fail(QStringLiteral("Server Data Error"), QStringLiteral("Version info missing from server response."));
}
