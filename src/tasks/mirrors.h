// The archive's URLs in the order downloads try them, and what moves a download from one to the next.
#pragma once

#include "net/http_client.h"

#include <QString>
#include <QStringList>

class TransferSignals;

// The main URL first, then the mirrors in the manifest's order, each once, and no more than
// release::MAX_ARCHIVE_MIRRORS of them: how many were left out is logged, once per call.
QStringList archive_urls(const QString& main_url, const QStringList& mirrors);

// How long a request to a URL may wait for data: the task's own time-out, or the stall bound when
// another URL could serve instead.
int wait_seconds(int timeout_seconds, bool another_follows);

// Why the download must not use `url`: plain http without a checksum to vouch for what comes
// (nothing would then vouch for the code it holds). Empty when it may.
QString refused_url(const QString& url, bool has_checksum);

// The download leaves urls[next - 1] for urls[next] after `failure`: logged, and told to the window
// (TransferSignals::mirror_tried) by the next URL's host only, since a full URL may carry tokens.
void switch_mirror(TransferSignals& signals, const QStringList& urls, int next, const net::HttpResult& failure,
                   int waited_seconds);
