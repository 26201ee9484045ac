// How far the launcher lets each fetch go (each wait, the whole request, the body) and how many mirrors
// it tries; the publisher's check applies the same.
#pragma once

#include "net/http_client.h"
#include "release/manifest.h"
#include "release/update_index.h"

#include <cstddef>

namespace release {

struct FetchBounds {
    int timeout_seconds;        // the connection set-up and each wait for data
    int total_timeout_seconds;  // the whole request, redirects included
    qint64 max_bytes;           // the decoded body
    std::size_t max_chunk_size;
};

// The manifest names what gets installed, so it is small and quick or refused. Its signature file comes
// within the same time bounds, its body within MAX_SIGNATURE_FILE_BYTES (release_signature.h).
inline constexpr FetchBounds MANIFEST_FETCH{15, 60, MAX_MANIFEST_BYTES, 65536};
// Images load on the window's thread, which waits for them.
inline constexpr FetchBounds IMAGE_FETCH{15, 10, 16 * 1024 * 1024, 8192};

// The archive, its byte ranges and the launcher's own installer: large bodies, so only each wait for
// data is bounded (a slow line may take as long as it needs); the body is bounded by the size the
// manifest gives.
inline constexpr int ARCHIVE_STALL_SECONDS = 30;
// While another of the archive's URLs could serve instead, a URL is left after this long without a byte.
inline constexpr int MIRROR_STALL_SECONDS = 15;
// The update index waits for data as the archive does, and is bounded as a whole too, so that a
// server that drips it cannot hold an update.
inline constexpr FetchBounds UPDATE_INDEX_FETCH{ARCHIVE_STALL_SECONDS, 60, MAX_UPDATE_INDEX_BYTES, 65536};

// The most mirrors an archive download tries after its main URL; the rest of a longer list is left
// out. Publishers list a handful (a CDN, a few hosts); without a bound, a manifest listing thousands
// that stall would keep one download going for days (each stalling URL costs its stall bound), with
// nothing new in the window. With eight, a download whose every URL stalls ends within a few minutes.
inline constexpr int MAX_ARCHIVE_MIRRORS = 8;

// `options` with the time-outs and the chunk size of `bounds`; the size bound is the caller's to apply
// (StreamCallbacks::max_bytes, or its own count of a streamed body).
inline net::HttpOptions bounded(net::HttpOptions options, const FetchBounds& bounds)
{
    options.timeout_seconds = bounds.timeout_seconds;
    options.total_timeout_seconds = bounds.total_timeout_seconds;
    options.max_chunk_size = bounds.max_chunk_size;
    return options;
}

}  // namespace release
