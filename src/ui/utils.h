// Helpers the window uses: asset paths, the image cache folder and downloads, the running-game scan.
#pragma once

#include "release/fetch_bounds.h"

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
// Whether the image file at `path` may be decoded: its header (read alone) states a size within
// limits.max_side on both sides. A refusal is logged with its reason.
bool image_size_allowed(const QString& path, const ImageLimits& limits = {});
// The image at `path`, decoded only when image_size_allowed; a null image otherwise or when it
// does not decode, so callers fall back as for a broken file.
QImage load_bounded_image(const QString& path, const ImageLimits& limits = {});
// Whether the file is a PNG or JPEG image (by its signature), which holds one picture, so the
// decoded image is all an icon made from the file would hold.
bool holds_single_image(const QString& path);
// The cache file name rule and the server-name filter, exposed for tests.
QString image_cache_file_name(const QString& url, const QString& name_prefix);
QString safe_server_name(const QString& server_name);

// Names of running processes that match APP_CONFIG's "game_executables" (utils_processes.cpp).
QStringList is_game_running();
