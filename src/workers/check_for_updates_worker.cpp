// The manifest check task: one https GET, the manifest parsed in document order, the findings emitted.
#include "workers/check_for_updates_worker.h"

#include "logging.h"
#include "net/http_client.h"

#include <exception>
#include <cmath>
#include <limits>

namespace {

// A text field of the manifest. A string is taken as it is; a number or a boolean as its JSON text
// (a publisher writing "version": 2 means "2"); null, a missing key, an object or an array give no value.
std::optional<QString> text_value(const Manifest& manifest, const char* key)
{
    const auto found = manifest.find(key);
    if (found == manifest.end() || found->is_null())
        return std::nullopt;
    if (found->is_string())
        return QString::fromStdString(found->get<std::string>());
    if (found->is_number() || found->is_boolean())
        return QString::fromStdString(found->dump());
    LOG_WARNING(QString("Ignoring manifest key '%1': expected text, got a JSON %2").arg(key, found->type_name()));
    return std::nullopt;
}

// The archive size: a whole number of bytes, 0 included, also when written as a float. Anything
// else (negative, fractional, text) gives no value, so the download falls back to Content-Length.
std::optional<qint64> size_value(const Manifest& manifest, const char* key)
{
    const auto found = manifest.find(key);
    if (found == manifest.end() || found->is_null())
        return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return static_cast<qint64>(value);
    } else if (found->is_number_integer()) {
        const auto value = found->get<std::int64_t>();
        if (value >= 0)
            return static_cast<qint64>(value);
    } else if (found->is_number_float()) {
        // Some JSON writers emit every number as a float ("1048576.0", "1.5e6"); a whole value counts.
        const double value = found->get<double>();
        if (value >= 0 && value < 9.2e18 && std::floor(value) == value)
            return static_cast<qint64>(value);
    }
    LOG_WARNING(QString("Ignoring manifest key '%1': expected a byte count, got %2")
                    .arg(key, QString::fromStdString(found->dump())));
    return std::nullopt;
}

bool has_text(const std::optional<QString>& value)
{
    return value && !value->isEmpty();
}

// Parses the body, refusing nesting beyond MAX_MANIFEST_DEPTH as the parser reaches it: the parse
// itself is iterative, but the writer and every later copy recurse once per level.
Manifest parse_bounded(const QByteArray& body)
{
    const Manifest::parser_callback_t depth_guard = [](int depth, nlohmann::json::parse_event_t event, Manifest&) {
        const bool opens = event == nlohmann::json::parse_event_t::object_start
                           || event == nlohmann::json::parse_event_t::array_start;
        if (opens && depth >= MAX_MANIFEST_DEPTH)
            throw std::runtime_error("manifest nests deeper than " + std::to_string(MAX_MANIFEST_DEPTH) + " levels");
        return true;
    };
    return Manifest::parse(body.constBegin(), body.constEnd(), depth_guard);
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

UpdateRecord update_record_from(const Manifest& manifest)
{
    UpdateRecord record;
    record.version = text_value(manifest, "version");
    record.url = text_value(manifest, "update_url");
    record.checksum = text_value(manifest, "update_checksum_sha256");
    record.size = size_value(manifest, "update_size_bytes");
    return record;
}

CheckForUpdatesWorker::CheckForUpdatesWorker(const QString& server_url, int timeout_seconds, int total_timeout_seconds)
    : signals(new WorkerSignals),
      server_url(server_url),
      timeout_seconds(timeout_seconds),
      total_timeout_seconds(total_timeout_seconds)
{
    // The pool deletes the task once run() has returned; nothing keeps it longer.
    setAutoDelete(true);
}

CheckForUpdatesWorker::~CheckForUpdatesWorker()
{
    signals->deleteLater();
}

void CheckForUpdatesWorker::run()
{
    try {
        LOG_INFO(QString("Checking for updates at %1...").arg(server_url));
        net::HttpOptions options;
        options.timeout_seconds = timeout_seconds;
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
            Q_EMIT signals->error(QStringLiteral("Network Error"), answer.error);
            Q_EMIT signals->finished();
            return;
        }

        Manifest manifest;
        QString dump;
        try {
            if (too_large)
                throw std::runtime_error("manifest larger than " + std::to_string(MAX_MANIFEST_BYTES) + " bytes (decoded)");
            manifest = parse_bounded(body);
            if (!manifest.is_object())
                throw std::runtime_error(std::string("expected a JSON object at the top level, got ") + manifest.type_name());
            dump = logged_dump(manifest);
        } catch (const std::exception& e) {
            LOG_ERROR(QString("Error processing server data: %1").arg(QString::fromUtf8(e.what())));
            Q_EMIT signals->error(QStringLiteral("Server Data Error"), QStringLiteral("Invalid data format received."));
            Q_EMIT signals->finished();
            return;
        }

        LOG_INFO(QStringLiteral("Received server data: ") + dump);
        Q_EMIT signals->server_data(manifest);
        const std::optional<QString> background = text_value(manifest, "background_url");
        if (has_text(background))
            Q_EMIT signals->background_url_found(*background);
        const std::optional<QString> icon = text_value(manifest, "icon");
        if (has_text(icon))
            Q_EMIT signals->icon_url_found(*icon);
        const UpdateRecord record = update_record_from(manifest);
        if (has_text(record.version))
            Q_EMIT signals->update_info(record);
        else
            Q_EMIT signals->error(QStringLiteral("Server Data Error"),
                                QStringLiteral("Version info missing from server response."));
    } catch (const std::exception& e) {
        // Nothing above is expected to throw; should it, the check still ends with one pair.
        LOG_CRITICAL(QString("Unexpected error checking updates: %1").arg(QString::fromUtf8(e.what())));
        Q_EMIT signals->error(QStringLiteral("Server Data Error"), QStringLiteral("Invalid data format received."));
    } catch (...) {
        LOG_CRITICAL(QStringLiteral("Unexpected error checking updates"));
        Q_EMIT signals->error(QStringLiteral("Server Data Error"), QStringLiteral("Invalid data format received."));
    }
    Q_EMIT signals->finished();
}
