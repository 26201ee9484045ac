// The manifest check task: the manifest (and, with release keys, its signature) over https, parsed in document order, the findings emitted.
#include "tasks/check_for_updates_worker.h"

#include "core/logging.h"
#include "net/http_client.h"
#include "net/sink.h"
#include "release/accepted_releases.h"
#include "release/messages.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Queued delivery copies the findings through the meta-type system, so their types are registered once.
const int registered = [] {
    qRegisterMetaType<release::Release>("release::Release");
    qRegisterMetaType<UpdateRecord>("UpdateRecord");
    return 0;
}();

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

CheckForUpdatesWorker::CheckForUpdatesWorker(const QString& server_url, release::ReleaseTrust trust, int timeout_seconds,
                                             int total_timeout_seconds)
    : server_url(server_url),
      trust(std::move(trust)),
      timeout_seconds(timeout_seconds),
      total_timeout_seconds(total_timeout_seconds)
{
    (void)registered;
}

void CheckForUpdatesWorker::refuse(release::Refusal refusal, const QString& detail)
{
    LOG_ERROR(QString("Release refused: %1").arg(detail));
    fail(FailureKind::Signature, release::refusal_message(refusal));
}

bool CheckForUpdatesWorker::verify_signature(const QByteArray& body, const net::HttpOptions& options)
{
    const QString url = release::signature_url(server_url);
    const net::MemoryBody signature = net::fetch_into_memory(url, options, release::MAX_SIGNATURE_FILE_BYTES);
    const net::HttpResult& answer = signature.http;
    switch (signature.ending) {
    case net::MemoryBody::Ending::Complete:
        break;
    case net::MemoryBody::Ending::TooLarge:
        refuse(release::Refusal::MalformedSignature,
               QString("the signature at %1 is larger than %2 bytes").arg(url).arg(release::MAX_SIGNATURE_FILE_BYTES));
        return false;
    case net::MemoryBody::Ending::Cancelled:
    case net::MemoryBody::Ending::Failed:
        if (answer.status == 404 || answer.status == 410) {
            refuse(release::Refusal::NoSignature, QString("no signature at %1 (%2)").arg(url, answer.error));
            return false;
        }
        LOG_ERROR(QString("Network error checking updates: %1 (fetching %2)").arg(answer.error, url));
        fail(FailureKind::Network, answer.error);
        return false;
    }
    const release::SignatureCheck check = release::verify_signature(body, signature.body, trust.keys);
    if (check.refusal != release::Refusal::None) {
        refuse(check.refusal, QString("%1 (%2)").arg(check.detail, url));
        return false;
    }
    LOG_INFO(QString("Release signature verified with key %1").arg(release::key_text(check.key)));
    return true;
}

bool CheckForUpdatesWorker::accept_release(const Manifest& manifest, const std::optional<QDateTime>& server_date)
{
    // A manifest signed for another URL (another channel's) is refused before its times count.
    const release::AddressCheck address = release::check_release_address(manifest, server_url);
    if (address.refusal != release::Refusal::None) {
        refuse(address.refusal, address.detail);
        return false;
    }
    const QDateTime now = release::best_known_time(QDateTime::currentDateTimeUtc(), server_date);
    QString damage;
    const std::optional<QDateTime> newest = release::newest_accepted(trust.record_path, server_url, now, &damage);
    if (!damage.isEmpty())
        LOG_WARNING(QString("Ignoring the damaged record of accepted releases %1: %2").arg(trust.record_path, damage));
    const release::ReleaseTimes times = release::check_release_times(manifest, newest, now);
    if (times.refusal != release::Refusal::None) {
        refuse(times.refusal, times.detail);
        return false;
    }
    LOG_INFO(QString("Release signed at %1%2")
                 .arg(release::time_text(*times.signed_at),
                      times.expires ? QString(", expires %1").arg(release::time_text(*times.expires)) : QString()));
    // The release stays trusted when the record cannot be written; only the next replay check is weaker.
    const QString failure = release::record_accepted(trust.record_path, server_url, *times.signed_at, now);
    if (!failure.isEmpty())
        LOG_ERROR(QString("Failed to record the accepted release in %1: %2").arg(trust.record_path, failure));
    return true;
}

void CheckForUpdatesWorker::log_cancel_request()
{
    LOG_WARNING(QStringLiteral("Update check cancel requested."));
}

void CheckForUpdatesWorker::report_unexpected(const QString& text)
{
    // Nothing in the check is expected to throw; should it, the check still ends with one pair.
    LOG_CRITICAL(QString("Unexpected error checking updates: %1").arg(text));
    fail(FailureKind::ServerData, release::message_text(release::Message::InvalidData));
}

void CheckForUpdatesWorker::work()
{
    LOG_INFO(QString("Checking for updates at %1...").arg(server_url));
    net::HttpOptions options = request_options(timeout_seconds);
    options.total_timeout_seconds = total_timeout_seconds;
    // The manifest names the archive and its checksum, so it is only ever taken over https.
    options.https_only = true;
    // Counted in decoded bytes, so a small compressed body cannot unfold into gigabytes.
    const net::MemoryBody fetched = net::fetch_into_memory(server_url, options, release::MAX_MANIFEST_BYTES);
    switch (fetched.ending) {
    case net::MemoryBody::Ending::Complete:
    case net::MemoryBody::Ending::TooLarge:
        break;
    case net::MemoryBody::Ending::Cancelled:
    case net::MemoryBody::Ending::Failed:
        LOG_ERROR(QString("Network error checking updates: %1").arg(fetched.http.error));
        fail(FailureKind::Network, fetched.http.error);
        return;
    }
    const QByteArray& body = fetched.body;
    const bool too_large = fetched.ending == net::MemoryBody::Ending::TooLarge;
    // Nothing in the manifest is read before its exact bytes are verified. An oversized body is
    // refused below without being read either.
    if (trust.required && !too_large && !verify_signature(body, options))
        return;

    Manifest manifest;
    QString dump;
    try {
        if (too_large)
            throw std::runtime_error("manifest larger than " + std::to_string(release::MAX_MANIFEST_BYTES) + " bytes (decoded)");
        manifest = release::parse_manifest(body);
        dump = logged_dump(manifest);
    } catch (const std::exception& e) {
        LOG_ERROR(QString("Error processing server data: %1").arg(QString::fromUtf8(e.what())));
        fail(FailureKind::ServerData, release::message_text(release::Message::InvalidData));
        return;
    }

    if (trust.required && !accept_release(manifest, fetched.http.date))
        return;
    LOG_INFO(QStringLiteral("Received server data: ") + dump);
    // What the manifest names to run (the launcher's own installer) is only used after this was true.
    Q_EMIT signals->manifest_verified(trust.required);
    const release::Release offered = release::release_from(manifest);
    for (const QString& line : offered.ignored)
        LOG_WARNING(line);
    Q_EMIT signals->server_data(offered);
    if (has_text(offered.background_url))
        Q_EMIT signals->background_url_found(*offered.background_url);
    if (has_text(offered.icon_url))
        Q_EMIT signals->icon_url_found(*offered.icon_url);
    if (has_text(offered.update.version))
        Q_EMIT signals->update_info(offered.update);
    else
        fail(FailureKind::ServerData, release::message_text(release::Message::VersionMissing));
}
