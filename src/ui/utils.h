// Helpers the window uses: asset paths, the image cache folder and downloads, the running-game scan.
#pragma once

#include "release/fetch_bounds.h"

#include <QIcon>
#include <QImage>
#include <QString>
#include <QStringList>
#include <optional>

// The resource directory joined with a relative asset path such as "assets/icon.ico".
QString resource_path(const QString& relative_path);

// The image cache folder (not created): under the game directory when one is set, else under
// the settings directory.
QString get_image_cache_dir();

// Bounds on one image, since images load on the UI thread: its download (decoded bytes, and the
// whole request's time besides the stall watch) and the pixel size it may be decoded at.
struct ImageLimits {
    qint64 max_bytes = release::IMAGE_FETCH.max_bytes;
    int total_timeout_seconds = release::IMAGE_FETCH.total_timeout_seconds;
    int max_side = 4096;
};

// Image cache (utils_images.cpp): the cached file's path, or nothing when there is no URL or the
// fetch failed. UI thread only; a cache hit costs one existence test.
std::optional<QString> download_generic_image(const std::optional<QString>& url, const QString& cache_dir,
                                              const QString& name_prefix, const ImageLimits& limits = {});
std::optional<QString> download_server_image(const std::optional<QString>& url, const QString& server_name);
// The same image when the cache already holds it, never fetched: nothing otherwise.
std::optional<QString> cached_server_image(const std::optional<QString>& url, const QString& server_name);
// The image at `path`, decoded only when it is a regular file of at most limits.max_bytes whose
// header (read alone) states a size within limits.max_side on both sides; a null image otherwise
// or when it does not decode, so callers fall back as for a broken file. A refusal is logged with
// its reason. The file is read whole and decoded from memory; the content decides the format.
QImage load_bounded_image(const QString& path, const ImageLimits& limits = {});
// The same for an icon: every picture the file holds (an icon file keeps one per size), each
// within the bounds; a null icon when any is refused or none decodes.
QIcon load_bounded_icon(const QString& path, const ImageLimits& limits = {});
// The cache file name rule and the server-name filter, exposed for tests.
QString image_cache_file_name(const QString& url, const QString& name_prefix);
QString safe_server_name(const QString& server_name);

// Names of running processes that match APP_CONFIG's "game_executables" (utils_processes.cpp).
QStringList is_game_running();
