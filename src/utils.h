// Helpers the window uses: asset paths, the image cache folder and downloads, the running-game scan.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The resource directory joined with a relative asset path such as "assets/icon.ico".
QString resource_path(const QString& relative_path);

// The image cache folder (not created): under the game directory when one is set, else under
// the settings directory.
QString get_image_cache_dir();

// Image cache (utils_images.cpp): the cached file's path, or nothing when there is no URL or the
// fetch failed. UI thread only; a cache hit costs one existence test.
std::optional<QString> download_generic_image(const std::optional<QString>& url, const QString& cache_dir,
                                              const QString& name_prefix);
std::optional<QString> download_server_image(const std::optional<QString>& url, const QString& server_name);
// The cache file name rule and the server-name filter, exposed for tests.
QString image_cache_file_name(const QString& url, const QString& name_prefix);
QString safe_server_name(const QString& server_name);

// Names of running processes that match APP_CONFIG's "game_executables" (utils_processes.cpp).
QStringList is_game_running();
