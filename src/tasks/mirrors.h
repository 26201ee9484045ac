// The archive's URLs in the order downloads try them, and what moves a download from one to the next.
#pragma once

#include "net/sink.h"

#include <QString>
#include <QStringList>

#include <functional>

class TransferSignals;

// The main URL first, then the mirrors in the manifest's order, each once, and no more than
// release::MAX_ARCHIVE_MIRRORS of them: how many were left out is logged, once per call.
QStringList archive_urls(const QString& main_url, const QStringList& mirrors);

// Why the download must not use `url`: plain http without a checksum to vouch for what comes
// (nothing would then vouch for the code it holds). Empty when it may.
QString refused_url(const QString& url, bool has_checksum);

// One request of a download, to `url`, waiting at most `wait_seconds` for data.
using UrlFetch = std::function<net::StreamResult(const QString& url, int wait_seconds)>;

// Fetches from urls[current] and, while a request fails (the request itself, or its body passed
// its bound), from each URL after it: a cancel, a sink's failure or a body that arrived whole,
// matching or not, ends it at that URL. A request waits for data at most `timeout_seconds`, or
// release::MIRROR_STALL_SECONDS while another URL follows. Each move to the next URL is logged, and told to
// the window (TransferSignals::mirror_tried) by the next URL's host only, since a full URL may carry
// tokens. Returns the last request's outcome; `current` is left at its URL.
net::StreamResult fetch_in_turn(TransferSignals& signals, const QStringList& urls, int& current, int timeout_seconds,
                                const UrlFetch& fetch);
