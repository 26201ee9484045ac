// The configuration table APP_CONFIG, the per-user locations and the two small persisted files.
#include "settings/app_config.h"

#include "build_config.h"
#include "core/logging.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "platform/safe_files.h"
#include "platform/self_update.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

// Holds the process-wide settings table and the two locations derived from the environment, and
// gives the rest of the program its readers. init_app_config has to run first: until then the
// table and both paths are empty, and the functions that join onto USER_SETTINGS_DIR would build
// wrong paths. The location rules take the platform, environment and home folder as arguments,
// while thin wrappers fetch the real values. Trouble with the remembered game directory is logged
// and becomes an empty optional or false.
QVariantMap APP_CONFIG;
QString USER_SETTINGS_DIR;
QString GAME_DIR_CONFIG_FILE;

namespace {

QString env_text(const char* name)
{
    return qEnvironmentVariable(name);
}

}  // namespace

void init_app_config()
{
    // The built-in URL stands unless the variable holds text; a variable set to nothing counts as
    // unset.
    QString server_url = QStringLiteral(VORLAN_BUILD_MANIFEST_URL);
    if (!env_text("VORLAN_MANIFEST_URL").isEmpty())
        server_url = env_text("VORLAN_MANIFEST_URL");

    // The whole table is replaced, so a second call would drop keys added since, such as
    // "default_game_dir".
    APP_CONFIG = QVariantMap{
        {"app_name", QStringLiteral("VorlanServer")},
        {"server_url", server_url},
        {"icon_file", QStringLiteral("assets/icon.ico")},
        {"game_executables", QStringList()},
        {"game_cache_folder_name", QStringLiteral("VorlanClientLauncher/VorlanClient/cache")},
        {"discord_url", QStringLiteral(VORLAN_BUILD_DISCORD_URL)},
        {"discord_button_image", QStringLiteral("assets/discord_button.png")},
        {"whatsapp_url", QStringLiteral(VORLAN_BUILD_WHATSAPP_URL)},
        {"whatsapp_button_image", QStringLiteral("assets/whatsapp_button.png")},
        // Built in only: a setting the environment could change would let it trust another key.
        {"release_keys", QStringLiteral(VORLAN_BUILD_RELEASE_KEYS)},
        // Which installer of a signed manifest this build runs to update itself (none on Linux).
        {"launcher_installer_platform", platform::launcher_installer_platform()},
    };
    // Must be set before the next line, which builds the file's path from it.
    USER_SETTINGS_DIR = get_app_data_dir();
    GAME_DIR_CONFIG_FILE = path_join(USER_SETTINGS_DIR, QStringLiteral("game_path.txt"));
}

QString config_text(const QString& key, const QString& fallback)
{
    // The fallback serves only a missing key: a key stored with empty text gives that empty text.
    // constFind also leaves the table unchanged, where operator[] would add the key.
    const auto it = APP_CONFIG.constFind(key);
    return it == APP_CONFIG.constEnd() ? fallback : it->toString();
}

QStringList config_list(const QString& key)
{
    const auto it = APP_CONFIG.constFind(key);
    return it == APP_CONFIG.constEnd() ? QStringList() : it->toStringList();
}

// Has to run before the Qt application object is created, because Qt loads its platform plug-in
// then and would already have followed these variables.
void clean_qt_env_vars()
{
    for (const char* name : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"}) {
        if (qEnvironmentVariableIsSet(name))
            qunsetenv(name);
    }
}

QString settings_dir_rule(bool is_windows, const QString& local_app_data, const QString& home)
{
    // Windows without LOCALAPPDATA falls through to the dotted folder in the home directory; on
    // other platforms LOCALAPPDATA is ignored even when set.
    if (is_windows && !local_app_data.isEmpty())
        return path_join(local_app_data, QStringLiteral("VorlanLauncher"));
    return path_join(home, QStringLiteral(".vorlanlauncher"));
}

QString default_game_dir_rule(const std::optional<QString>& app_name, const QString& local_app_data,
                              const QString& home)
{
    // The fixed name replaces only an absent app_name, not an empty one. Unlike the settings rule,
    // the next line uses local_app_data on every platform when it is not empty.
    const QString name = app_name.value_or(QStringLiteral("Vorlan"));
    return path_join(local_app_data.isEmpty() ? home : local_app_data, name);
}

QString get_app_data_dir()
{
    return settings_dir_rule(platform::is_windows, env_text("LOCALAPPDATA"),
                             QDir::toNativeSeparators(QDir::homePath()));
}

QString compute_default_game_dir()
{
    std::optional<QString> app_name;
    if (APP_CONFIG.contains("app_name"))
        app_name = APP_CONFIG.value("app_name").toString();
    return default_game_dir_rule(app_name, env_text("LOCALAPPDATA"), QDir::toNativeSeparators(QDir::homePath()));
}

std::optional<QString> get_saved_game_dir()
{
    // No file is the ordinary state before a first choice, so it is not logged; a file that exists
    // but cannot be read is.
    if (platform::entry_status(GAME_DIR_CONFIG_FILE).kind == platform::EntryKind::Missing)
        return std::nullopt;
    // One path: even the longest a Windows path may be (32767 UTF-16 units) takes under 96 KiB in UTF-8.
    constexpr qint64 kMaxBytes = 128 * 1024;
    QString unreadable;
    const std::optional<QByteArray> bytes = platform::read_regular_file(GAME_DIR_CONFIG_FILE, kMaxBytes, unreadable);
    if (!bytes) {
        LOG_ERROR(QString("Failed to read game directory config file '%1': %2").arg(GAME_DIR_CONFIG_FILE, unreadable));
        return std::nullopt;
    }
    // Trimming lets a file with a line end after the path still match the folder.
    const QString path = QString::fromUtf8(*bytes).trimmed();
    // The folder is checked at every read, so one deleted since it was saved gives nothing. The
    // file itself is left as it is.
    if (!path.isEmpty() && QFileInfo(path).isDir()) {
        LOG_INFO(QString("Loaded saved game directory: %1").arg(path));
        return path;
    }
    LOG_WARNING(QString("Saved game directory path is invalid or empty, ignoring: '%1'").arg(path));
    return std::nullopt;
}

bool save_game_dir(const QString& directory_path)
{
    QString error;
    // init_app_config creates no folder, so it is made here; mkpath also succeeds when the folder
    // already exists.
    if (!QDir().mkpath(USER_SETTINGS_DIR))
        error = QString("Cannot create directory '%1'").arg(USER_SETTINGS_DIR);
    else
        error = write_own_file(GAME_DIR_CONFIG_FILE, directory_path.toUtf8(), InPlace::WhenFolderRefuses);
    if (!error.isEmpty()) {
        LOG_ERROR(QString("Failed to save game directory to '%1': %2").arg(GAME_DIR_CONFIG_FILE, error));
        return false;
    }
    LOG_INFO(QString("Saved new game directory to '%1': %2").arg(GAME_DIR_CONFIG_FILE, directory_path));
    return true;
}

QString ca_bundle_path()
{
    return env_text("VORLAN_CA_BUNDLE");
}

QString accepted_releases_file()
{
    return path_join(USER_SETTINGS_DIR, QStringLiteral("accepted_releases.json"));
}

QString launcher_update_dir()
{
    return path_join(USER_SETTINGS_DIR, QStringLiteral("launcher-update"));
}

QString default_launcher_download_page()
{
    // Only the host and port of the manifest URL are carried over; its path and query are dropped,
    // and the scheme is always https.
    const QUrl manifest(config_text("server_url"));
    QUrl page;
    page.setScheme(QStringLiteral("https"));
    page.setHost(manifest.host());
    // port() gives -1 when the URL names none. A manifest served on port 8443 gives a page on 8443
    // too.
    if (manifest.port() != -1)
        page.setPort(manifest.port());
    page.setPath(QStringLiteral("/download"));
    return page.toString();
}
