// The order of the archive's URLs, its bound, and the one loop that moves a download from one to the next.
#include "tasks/mirrors.h"

#include "core/logging.h"
#include "net/url_rule.h"
#include "release/fetch_bounds.h"
#include "tasks/worker_signals.h"

#include <QUrl>

#include <algorithm>

namespace {

// How long a request to a URL may wait for data: the task's own time-out, or the stall bound when
// another URL could serve instead.
int wait_seconds(int timeout_seconds, bool another_follows)
{
    return another_follows ? std::min(timeout_seconds, release::MIRROR_STALL_SECONDS) : timeout_seconds;
}

// The download leaves urls[next - 1] for urls[next] after `failure`.
void switch_mirror(TransferSignals& signals, const QStringList& urls, int next, const net::HttpResult& failure,
                   int waited_seconds)
{
    const QString& from = urls[next - 1];
    const QString& to = urls[next];
    if (failure.stalled)
        LOG_WARNING(QStringLiteral("Download from %1 stalled for %2 s; switching to mirror %3")
                        .arg(from, QString::number(waited_seconds), to));
    else
        LOG_WARNING(QStringLiteral("Download from %1 failed (%2); switching to mirror %3").arg(from, failure.error, to));
    Q_EMIT signals.mirror_tried(next + 1, static_cast<int>(urls.size()), QUrl(to).host());
}

}  // namespace

QStringList archive_urls(const QString& main_url, const QStringList& mirrors)
{
    QStringList urls{main_url};
    int left_out = 0;
    for (const QString& mirror : mirrors) {
        if (mirror.isEmpty() || urls.contains(mirror))
            continue;
        if (urls.size() <= release::MAX_ARCHIVE_MIRRORS)
            urls << mirror;
        else
            ++left_out;
    }
    if (left_out > 0)
        LOG_WARNING(QStringLiteral("The release lists %1 mirrors; the download tries the first %2 and leaves out %3")
                        .arg(release::MAX_ARCHIVE_MIRRORS + left_out)
                        .arg(release::MAX_ARCHIVE_MIRRORS)
                        .arg(left_out));
    return urls;
}

QString refused_url(const QString& url, bool has_checksum)
{
    if (!net::names_plain_http(url) || net::plain_http_allowed(has_checksum))
        return {};
    return QStringLiteral("Refusing to download the update over unencrypted http without a checksum to verify it: %1").arg(url);
}

net::StreamResult fetch_in_turn(TransferSignals& signals, const QStringList& urls, int& current, int timeout_seconds,
                                const UrlFetch& fetch)
{
    for (;;) {
        const bool another_follows = current + 1 < urls.size();
        const int wait = wait_seconds(timeout_seconds, another_follows);
        net::StreamResult outcome = fetch(urls[current], wait);
        const bool request_failed =
            outcome.ending == net::StreamEnding::Failed || outcome.ending == net::StreamEnding::TooLarge;
        if (!request_failed || !another_follows)
            return outcome;
        ++current;
        switch_mirror(signals, urls, current, outcome.http, wait);
    }
}
