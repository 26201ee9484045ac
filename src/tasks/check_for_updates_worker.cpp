// The manifest check task: one https GET, the manifest parsed in document order, the findings emitted.
#include "tasks/check_for_updates_worker.h"

#include "core/logging.h"
#include "net/http_client.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

bool has_text(const std::optional<QString>& value)
{
    return value && !value->isEmpty();
}

// Keeps the first `cap` bytes the JSON writer produces and counts the rest, so a manifest within the
// body limit whose indented dump would still be huge (many values on deep levels) cannot flood the log.
class CappedText : public nlohmann::detail::output_adapter_protocol<char> {
public:
    CappedText(std::string& text, std::size_t cap) : text_(text), cap_(cap) {}
    void write_character(char c) override { write_characters(&c, 1); }
    void write_characters(const char* data, std::size_t length) override
    {
        total_ += length;
        if (text_.size() < cap_)
            text_.append(data, std::min(length, cap_ - text_.size()));
    }
    std::size_t total() const { return total_; }

private:
    std::string& text_;
    std::size_t cap_;
    std::size_t total_ = 0;
};

// The manifest written back with two-space indentation, keys in document order, non-ASCII escaped;
// cut at MAX_MANIFEST_DUMP_BYTES with a note of what was left out.
QString logged_dump(const Manifest& manifest)
{
    std::string text;
    auto sink = std::make_shared<CappedText>(text, MAX_MANIFEST_DUMP_BYTES);
    nlohmann::detail::serializer<Manifest>(sink, ' ').dump(manifest, true, true, 2);
    QString dump = QString::fromStdString(text);
    if (sink->total() > text.size())
        dump += QString("\n... (%1 more bytes not logged)").arg(sink->total() - text.size());
    return dump;
}

}  // namespace

CheckForUpdatesWorker::CheckForUpdatesWorker(const QString& server_url, int timeout_seconds, int total_timeout_seconds)
    : server_url(server_url), timeout_seconds(timeout_seconds), total_timeout_seconds(total_timeout_seconds)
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
    options.total_timeout_seconds = total_timeout_seconds;
    // The manifest names the archive and its checksum, so it is only ever taken over https.
    options.https_only = true;
    // Counted in decoded bytes, so a small compressed body cannot unfold into gigabytes.
    QByteArray body;
    bool too_large = false;
    const net::HttpResult answer =
        net::get_streamed(server_url, options, net::HeadersCallback(), [&](const char* data, std::size_t size) {
            if (body.size() + static_cast<qint64>(size) > MAX_MANIFEST_BYTES) {
                too_large = true;
                return false;
            }
            body.append(data, static_cast<int>(size));
            return true;
        });
    if (!answer.ok && !too_large) {
        LOG_ERROR(QString("Network error checking updates: %1").arg(answer.error));
        fail(QStringLiteral("Network Error"), answer.error);
        return;
    }

    Manifest manifest;
    QString dump;
    try {
        if (too_large)
            throw std::runtime_error("manifest larger than " + std::to_string(MAX_MANIFEST_BYTES) + " bytes (decoded)");
        manifest = release::parse_manifest(body);
        dump = logged_dump(manifest);
    } catch (const std::exception& e) {
        LOG_ERROR(QString("Error processing server data: %1").arg(QString::fromUtf8(e.what())));
        fail(QStringLiteral("Server Data Error"), QStringLiteral("Invalid data format received."));
        return;
    }

    LOG_INFO(QStringLiteral("Received server data: ") + dump);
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
