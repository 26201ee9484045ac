// The order of the archive's URLs and the log of each move to the next.
#include "tasks/mirrors.h"

#include "core/logging.h"

#include <algorithm>

QStringList archive_urls(const QString& main_url, const QStringList& mirrors)
{
    QStringList urls{main_url};
    for (const QString& mirror : mirrors) {
        if (!mirror.isEmpty() && !urls.contains(mirror))
            urls << mirror;
    }
    return urls;
}

int wait_seconds(int timeout_seconds, bool another_follows)
{
    return another_follows ? std::min(timeout_seconds, kMirrorStallSeconds) : timeout_seconds;
}

QString refused_url(const QString& url, bool has_checksum)
{
    if (has_checksum || !url.trimmed().startsWith(QLatin1String("http:"), Qt::CaseInsensitive))
        return {};
    return QStringLiteral("Refusing to download the update over unencrypted http without a checksum to verify it: %1").arg(url);
}

void log_mirror_switch(const QString& from, const QString& next, const net::HttpResult& failure, int waited_seconds)
{
    if (failure.stalled)
        LOG_WARNING(QStringLiteral("Download from %1 stalled for %2 s; switching to mirror %3")
                        .arg(from, QString::number(waited_seconds), next));
    else
        LOG_WARNING(QStringLiteral("Download from %1 failed (%2); switching to mirror %3").arg(from, failure.error, next));
}
