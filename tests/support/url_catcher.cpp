// Catches what the launcher hands to the desktop (browser links, folders) instead of opening it.
#include "support/url_catcher.h"

#include <QDesktopServices>

namespace {
const char* const kSchemes[] = {"http", "https", "file", "ftp", "mailto"};
}

UrlCatcher::UrlCatcher()
{
    for (const char* scheme : kSchemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
}

UrlCatcher::~UrlCatcher()
{
    for (const char* scheme : kSchemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void UrlCatcher::open(const QUrl& url)
{
    opened << url;
}
