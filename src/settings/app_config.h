// The configuration table APP_CONFIG, the per-user locations and the two small persisted files.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

// Named settings fixed at start; only "default_game_dir" is added later, by the main window.
extern QVariantMap APP_CONFIG;
// The settings directory and the file in it that remembers the game directory; fixed at start.
extern QString USER_SETTINGS_DIR;
extern QString GAME_DIR_CONFIG_FILE;

// Fills APP_CONFIG (with the VORLAN_MANIFEST_URL override) and fixes the two locations above.
// "release_keys" holds the publisher's public keys the launcher was built with, never overridden.
// Creates nothing on disk.
void init_app_config();

// Readers of APP_CONFIG: a missing key gives `fallback` (or an empty list).
QString config_text(const QString& key, const QString& fallback = QString());
QStringList config_list(const QString& key);

// Removes QT_PLUGIN_PATH and QT_QPA_PLATFORM_PLUGIN_PATH so that Qt finds only its own plug-ins.
void clean_qt_env_vars();

// The settings directory (not created).
QString get_app_data_dir();
// The two location rules as pure functions of their inputs, so every platform's branch can be tested.
QString settings_dir_rule(bool is_windows, const QString& local_app_data, const QString& home);
QString default_game_dir_rule(const std::optional<QString>& app_name, const QString& local_app_data,
                              const QString& home);
// The default game directory from APP_CONFIG's "app_name" and the environment.
QString compute_default_game_dir();

// game_path.txt: the remembered game directory, or nothing.
std::optional<QString> get_saved_game_dir();
bool save_game_dir(const QString& directory_path);

// The PEM file of trusted CAs named by VORLAN_CA_BUNDLE, or an empty text for the system bundle.
QString ca_bundle_path();

// The record of the newest release accepted per manifest URL, in the settings directory.
QString accepted_releases_file();

// Where the launcher's own installer is downloaded and verified before it runs (in the settings
// directory, never the game directory).
QString launcher_update_dir();

// The launcher download page used when the manifest names none: "/download" on the manifest's host.
QString default_launcher_download_page();
