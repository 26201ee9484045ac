// Which URLs may be fetched, and plain http only with a checksum: the one rule client, tasks and publisher apply.
#include "net/url_rule.h"

#include <gtest/gtest.h>

namespace {

using net::UrlKind;

TEST(UrlRule, JudgesEachUrlAsTheClientReadsIt)
{
    const struct {
        QString url;
        UrlKind kind;
        bool names_plain_http;
    } cases[] = {
        {"", UrlKind::Empty, false},
        {" \t", UrlKind::Empty, false},
        {"https://cdn.vorlan.test/v.zip", UrlKind::Https, false},
        {"HTTPS://cdn.vorlan.test/v.zip", UrlKind::Https, false},
        {"http://cdn.vorlan.test/v.zip", UrlKind::PlainHttp, true},
        {"Http://cdn.vorlan.test/v.zip", UrlKind::PlainHttp, true},
        {"ftp://cdn.vorlan.test/v.zip", UrlKind::OtherScheme, false},
        {"file:///etc/passwd", UrlKind::OtherScheme, false},
        {"cdn.vorlan.test/v.zip", UrlKind::Unreadable, false},
        {"https://cdn.vorlan.test/a b.zip", UrlKind::Unreadable, false},
        {"https://", UrlKind::Unreadable, false},
        {"https://cdn.vorlan.test:99999/v.zip", UrlKind::Unreadable, false},
        // Unreadable, yet turned away for its scheme where plain http is not allowed.
        {" http://cdn.vorlan.test/v.zip", UrlKind::Unreadable, true},
        {"http:cdn.vorlan.test/v.zip", UrlKind::Unreadable, true},
        // curl reads what a stricter parser would not; the request would go ahead, so the rule says so.
        {"https://cdn.vorlan.test/a|b.zip", UrlKind::Https, false},
        {"https://cdn.vorlan.test/%zz.zip", UrlKind::Https, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net::url_kind(c.url), c.kind) << c.url.toStdString();
        EXPECT_EQ(net::names_plain_http(c.url), c.names_plain_http) << c.url.toStdString();
        EXPECT_EQ(net::is_https_url(c.url), c.kind == UrlKind::Https) << c.url.toStdString();
    }
}

TEST(UrlRule, PlainHttpOnlyWithAChecksum)
{
    const struct {
        QString url;
        bool without_checksum;
        bool with_checksum;
    } cases[] = {
        {"https://cdn.vorlan.test/v.zip", true, true},
        {"http://cdn.vorlan.test/v.zip", false, true},
        {"ftp://cdn.vorlan.test/v.zip", false, false},
        {"http:cdn.vorlan.test/v.zip", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net::may_fetch(c.url, false), c.without_checksum) << c.url.toStdString();
        EXPECT_EQ(net::may_fetch(c.url, true), c.with_checksum) << c.url.toStdString();
    }
    EXPECT_FALSE(net::plain_http_allowed(false));
    EXPECT_TRUE(net::plain_http_allowed(true));
}

}  // namespace
