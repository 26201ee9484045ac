// The URL rule, read with curl's own URL parser so that it judges exactly what a request would.
#include "net/url_rule.h"

#include <curl/curl.h>

#include <memory>

namespace net {

namespace {

// The scheme `url` names: its text before the first ":", in lower case. For every URL curl reads
// this is the scheme curl finds, since curl takes no URL without one and none with white space
// around it.
QString named_scheme(const QString& url)
{
    const QString text = url.trimmed();
    const int colon = text.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : text.left(colon).toLower();
}

bool curl_reads(const QString& url)
{
    const std::unique_ptr<CURLU, void (*)(CURLU*)> handle(curl_url(), curl_url_cleanup);
    const QByteArray bytes = url.toUtf8();
    return handle && curl_url_set(handle.get(), CURLUPART_URL, bytes.constData(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
}

}  // namespace

UrlKind url_kind(const QString& url)
{
    if (url.trimmed().isEmpty())
        return UrlKind::Empty;
    if (!curl_reads(url))
        return UrlKind::Unreadable;
    const QString scheme = named_scheme(url);
    if (scheme == QLatin1String("https"))
        return UrlKind::Https;
    if (scheme == QLatin1String("http"))
        return UrlKind::PlainHttp;
    return UrlKind::OtherScheme;
}

bool names_plain_http(const QString& url)
{
    return named_scheme(url) == QLatin1String("http");
}

bool is_https_url(const QString& url)
{
    return url_kind(url) == UrlKind::Https;
}

bool plain_http_allowed(bool verified_by_checksum)
{
    return verified_by_checksum;
}

bool may_fetch(const QString& url, bool verified_by_checksum)
{
    switch (url_kind(url)) {
    case UrlKind::Https:
        return true;
    case UrlKind::PlainHttp:
        return plain_http_allowed(verified_by_checksum);
    case UrlKind::Empty:
    case UrlKind::Unreadable:
    case UrlKind::OtherScheme:
        return false;
    }
    return false;
}

}  // namespace net
