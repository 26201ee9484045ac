// Which URLs the launcher fetches, and when plain http may carry a fetch: the one rule the client,
// the tasks and vorlan-publish apply.
#pragma once

#include <QString>

namespace net {

// What a URL is to the HTTP client.
enum class UrlKind {
    Empty,        // nothing but white space
    Unreadable,   // curl's URL parser, which every request goes through, cannot read it
    OtherScheme,  // readable, but neither https nor http
    PlainHttp,
    Https,
};

// `url` as the client judges it before a request or a redirect: read by curl's parser first, then by
// the scheme it names.
UrlKind url_kind(const QString& url);

// True when `url` names plain http, its text (white space around it aside) starting with "http:" in
// any case, whether curl can read the rest or not: where plain http is not allowed, such a URL is
// turned away for its scheme before it is tried.
bool names_plain_http(const QString& url);

// A readable URL that names https: what every fetch may use.
bool is_https_url(const QString& url);

// Plain http may carry a fetch only when a checksum known before the fetch (from the manifest)
// verifies what arrives: without one, nothing would vouch for the bytes, and so for the code they
// hold. Every other fetch goes over https, each redirect included.
bool plain_http_allowed(bool verified_by_checksum);

// Whether `url` may be fetched: an https URL always, a plain http one when
// plain_http_allowed(verified_by_checksum).
bool may_fetch(const QString& url, bool verified_by_checksum);

}  // namespace net
