// The configuration table, the location rules and the two persisted one-line files.
#include "install/install_record.h"
#include "platform/platform.h"
#include "settings/app_config.h"
#include "settings/app_state.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "ui/utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace {

// The rules join paths with the separator of the system the test runs on, even when given the
// other system's folders. On Linux the first expected path below is
// D:\Profiles\player\AppData\Local/VorlanLauncher.
const QString sep = QDir::separator();
const QString windows_local = QStringLiteral("D:\\Profiles\\player\\AppData\\Local");
const QString windows_home = QStringLiteral("C:\\Users\\player");
const QString linux_home = QStringLiteral("/home/player");

// The platform is an argument, so both branches are tested on either system.
TEST(LocationRules, SettingsDirectory)
{
    struct Case {
        bool is_windows;
        QString local_app_data;
        QString home;
        QString expected;
    };
    // Windows uses LOCALAPPDATA and falls back to a dotted, lower-case folder in the home when it
    // is empty. Elsewhere the home is used even when LOCALAPPDATA has a value, as the third row
    // shows.
    const Case cases[] = {
        {true, windows_local, windows_home, windows_local + sep + "VorlanLauncher"},
        {true, "", windows_home, windows_home + sep + ".vorlanlauncher"},
        {false, "/srv/local", linux_home, linux_home + sep + ".vorlanlauncher"},
        {false, "", linux_home, linux_home + sep + ".vorlanlauncher"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settings_dir_rule(c.is_windows, c.local_app_data, c.home), c.expected)
            << c.is_windows << " '" << c.local_app_data.toStdString() << "'";
    }
}

// Unlike the settings folder, the game folder follows LOCALAPPDATA on either system whenever it is
// not empty. Using one rule for both would move existing game folders or settings.
TEST(LocationRules, DefaultGameDirectoryHasNoPlatformTestNoDotAndNoLowerCasing)
{
    struct Case {
        std::optional<QString> app_name;
        QString local_app_data;
        QString home;
        QString expected;
    };
    // A missing app_name gives the folder name "Vorlan", in the home as well as under
    // LOCALAPPDATA.
    const Case cases[] = {
        {QStringLiteral("VorlanServer"), windows_local, windows_home, windows_local + sep + "VorlanServer"},
        {QStringLiteral("VorlanServer"), "", windows_home, windows_home + sep + "VorlanServer"},
        {QStringLiteral("VorlanServer"), "/srv/local", linux_home, "/srv/local" + sep + "VorlanServer"},
        {std::nullopt, "", linux_home, linux_home + sep + "Vorlan"},
        {std::nullopt, "/srv/local", linux_home, "/srv/local" + sep + "Vorlan"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(default_game_dir_rule(c.app_name, c.local_app_data, c.home), c.expected)
            << c.app_name.value_or("(none)").toStdString() << " '" << c.local_app_data.toStdString() << "'";
    }
}

// The rules as the program applies them on this (non-Windows) system, from the environment.
TEST(LocationRules, FromTheEnvironment)
{
    if (platform::is_windows)
        GTEST_SKIP() << "FromTheEnvironmentOnWindows covers Windows";
    TempHome home;
    const QString local = QDir(home.path()).filePath("local");
    struct Case {
        std::optional<QString> local_app_data;  // unset when empty optional
        bool remove_app_name;
        QString expected_game_dir;
    };
    // Unset and empty must give the same folder. Treating an empty value as a real one would build
    // a path starting at the root, /VorlanServer.
    const Case cases[] = {
        {std::nullopt, false, home.default_game_dir()},
        {QString(""), false, home.default_game_dir()},
        {local, false, local + sep + "VorlanServer"},
        {std::nullopt, true, home.path() + sep + "Vorlan"},
        {local, true, local + sep + "Vorlan"},
    };
    for (const Case& c : cases) {
        if (c.local_app_data)
            home.env().set("LOCALAPPDATA", *c.local_app_data);
        else
            home.env().unset("LOCALAPPDATA");
        // Has to run after the environment is changed and before the expectations, which read the
        // settings paths as global values.
        init_app_config();
        // The name is removed after init_app_config, because filling the table again could bring
        // it back.
        if (c.remove_app_name)
            APP_CONFIG.remove("app_name");
        const std::string label = c.local_app_data.value_or("(unset)").toStdString();
        // Outside Windows the settings directory ignores LOCALAPPDATA.
        EXPECT_EQ(get_app_data_dir(), home.settings_dir()) << label;
        EXPECT_EQ(USER_SETTINGS_DIR, home.settings_dir()) << label;
        EXPECT_EQ(GAME_DIR_CONFIG_FILE, home.settings_dir() + sep + "game_path.txt") << label;
        EXPECT_EQ(compute_default_game_dir(), c.expected_game_dir) << label;
    }
}

// On Windows: under LOCALAPPDATA (a folder whose name is not ASCII), and in the user's profile
// when LOCALAPPDATA is unset or empty.
TEST(LocationRules, FromTheEnvironmentOnWindows)
{
    if (!platform::is_windows)
        GTEST_SKIP() << "Windows only";
    TempHome home;
    // The paths are compared as text, so the expected ones need native separators from the start.
    const QString local = QDir::toNativeSeparators(QDir(home.path()).filePath("Spiele Über/AppData/Local"));
    // The fallback expected on Windows is the profile as Qt reports it, not the path of the
    // temporary home.
    const QString profile = QDir::toNativeSeparators(QDir::homePath());
    struct Case {
        std::optional<QString> local_app_data;  // unset when empty optional
        QString settings_dir;
        QString game_dir;
    };
    const Case cases[] = {
        {local, local + sep + "VorlanLauncher", local + sep + "VorlanServer"},
        {std::nullopt, profile + sep + ".vorlanlauncher", profile + sep + "VorlanServer"},
        {QString(""), profile + sep + ".vorlanlauncher", profile + sep + "VorlanServer"},
    };
    for (const Case& c : cases) {
        if (c.local_app_data)
            home.env().set("LOCALAPPDATA", *c.local_app_data);
        else
            home.env().unset("LOCALAPPDATA");
        // Same order as in the test above: environment first, then the configuration, then the
        // expectations.
        init_app_config();
        const std::string label = c.local_app_data.value_or("(unset)").toStdString();
        EXPECT_EQ(get_app_data_dir(), c.settings_dir) << label;
        EXPECT_EQ(USER_SETTINGS_DIR, c.settings_dir) << label;
        EXPECT_EQ(GAME_DIR_CONFIG_FILE, c.settings_dir + sep + "game_path.txt") << label;
        EXPECT_EQ(compute_default_game_dir(), c.game_dir) << label;
    }
}

TEST(AppConfig, TableAndOverride)
{
    TempHome home;
    EXPECT_EQ(config_text("app_name"), "VorlanServer");
    EXPECT_EQ(config_text("icon_file"), "assets/icon.ico");
    EXPECT_EQ(config_text("game_cache_folder_name"), "VorlanClientLauncher/VorlanClient/cache");
    EXPECT_TRUE(config_list("game_executables").isEmpty());
    // Just the path is checked, which leaves the host of the default address free to change.
    EXPECT_TRUE(QUrl(config_text("server_url")).path() == "/launcher_version.json");
    // The default game folder is worked out by compute_default_game_dir when needed. A copy in the
    // table could go stale once the environment changes.
    EXPECT_FALSE(APP_CONFIG.contains("default_game_dir"));
    EXPECT_EQ(config_text("no_such_key", "fallback"), "fallback");

    // The override replaces the whole address, port included, and is seen after the next
    // init_app_config.
    home.env().set("VORLAN_MANIFEST_URL", "https://127.0.0.1:8443/launcher_version.json");
    init_app_config();
    EXPECT_EQ(config_text("server_url"), "https://127.0.0.1:8443/launcher_version.json");
}

TEST(AppConfig, CleanQtEnvVarsRemovesOnlyThePluginPaths)
{
    ScopedEnv env;
    env.set("QT_PLUGIN_PATH", "/elsewhere/plugins");
    env.set("QT_QPA_PLATFORM_PLUGIN_PATH", "/elsewhere/platforms");
    // A Qt variable that must survive, so clearing whatever starts with QT_ would fail this test.
    env.set("QT_SCALE_FACTOR", "1");
    clean_qt_env_vars();
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_PLUGIN_PATH"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_QPA_PLATFORM_PLUGIN_PATH"));
    EXPECT_EQ(qEnvironmentVariable("QT_SCALE_FACTOR"), "1");
    clean_qt_env_vars();  // nothing to remove is no failure
}

TEST(AppConfig, ResourcePathIsBesideTheProgramWhenAssetsAreThere)
{
    // The folder is given in native form, while the relative part is appended as written, with its
    // forward slash even on Windows.
    EXPECT_EQ(resource_path("assets/icon.ico"),
              QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + sep + "assets/icon.ico");
    // The assets folder has to lie beside the test program for this test to pass.
    EXPECT_TRUE(QFileInfo::exists(resource_path("assets/icon.ico")));
}

TEST(ImageCacheDir, FollowsTheGameDirectoryWhenOneIsSet)
{
    TempHome home;
    EXPECT_EQ(get_image_cache_dir(), home.settings_dir() + sep + "image_cache");
    // A null game folder must count the same as none set. Otherwise the cache path would be built
    // from an empty folder name.
    app_state.GAME_DIR = QString();
    EXPECT_EQ(get_image_cache_dir(), home.settings_dir() + sep + "image_cache");
    // Setting the folder through this function also derives VERSION_FILE from it; the plain
    // assignment above touches GAME_DIR alone.
    set_game_dir("/games/Vorlan");
    EXPECT_EQ(app_state.VERSION_FILE, QString("/games/Vorlan" + sep + "version.txt"));
    EXPECT_EQ(get_image_cache_dir(), "/games/Vorlan" + sep + "launcher_cache" + sep + "images");
}

// Returns the file names in a folder, to see that no temporary file is left behind.
QStringList entries(const QString& folder)
{
    // Hidden entries are included because a leftover temporary file may start with a dot. Sorting
    // by name makes the list comparable.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(SavedGameDir, Reading)
{
    TempHome home;
    const QString game = QDir(home.path()).filePath("Spiele/Ümlaut Game");
    // The folder has to exist, since a saved path to a missing one is ignored, as the "folder
    // gone" row shows.
    QDir().mkpath(game);
    const QString gone = QDir(home.path()).filePath("gone");
    struct Case {
        const char* label;
        std::optional<QByteArray> content;  // no file when empty optional
        std::optional<QString> expected;
        QStringList log;
    };
    // The path in the message is the trimmed text: a file holding only blanks is reported as '',
    // and the line break after the missing folder does not show.
    const QString ignoring = "WARNING: Saved game directory path is invalid or empty, ignoring: '%1'";
    const Case cases[] = {
        {"missing", std::nullopt, std::nullopt, {}},
        {"path", game.toUtf8(), game, {"INFO: Loaded saved game directory: " + game}},
        {"line break and blanks", "  " + game.toUtf8() + "\r\n \t\n", game, {"INFO: Loaded saved game directory: " + game}},
        {"empty", QByteArray(""), std::nullopt, {ignoring.arg("")}},
        {"blanks", QByteArray(" \n\t "), std::nullopt, {ignoring.arg("")}},
        {"folder gone", gone.toUtf8() + "\n", std::nullopt, {ignoring.arg(gone)}},
    };
    for (const Case& c : cases) {
        // Clears what the case before wrote, so that "no file" really means none.
        QFile::remove(GAME_DIR_CONFIG_FILE);
        if (c.content)
            write_text_file(GAME_DIR_CONFIG_FILE, *c.content);
        LogCapture log;
        EXPECT_EQ(get_saved_game_dir(), c.expected) << c.label;
        // The whole log is compared. A missing file is normal on a first start and must log
        // nothing, while a file with unusable content gives exactly one warning.
        EXPECT_EQ(log.messages(), c.log) << c.label;
    }
}

TEST(SavedGameDir, UnreadableFileIsAnErrorAndGivesNothing)
{
    TempHome home;
    const QString prefix = "ERROR: Failed to read game directory config file '" + GAME_DIR_CONFIG_FILE + "': ";

    // Opening a folder as a file fails for root too, so this half of the test needs no permission
    // lock.
    QDir().mkpath(GAME_DIR_CONFIG_FILE);  // a folder in its place
    {
        LogCapture log;
        EXPECT_EQ(get_saved_game_dir(), std::nullopt);
        ASSERT_EQ(log.messages().size(), 1);
        EXPECT_TRUE(log.messages()[0].startsWith(prefix)) << log.messages()[0].toStdString();
        // Something must follow the prefix, so that the log gives the reason and not just the file
        // name.
        EXPECT_GT(log.messages()[0].size(), prefix.size());
    }
    QDir().rmdir(GAME_DIR_CONFIG_FILE);

    if (permission_locks_ignored())
        GTEST_SKIP() << "locks are ignored here (root, or Windows folders)";
    // The file names a folder that exists, so without the lock the read would succeed; the refusal
    // can come from the permission alone.
    write_text_file(GAME_DIR_CONFIG_FILE, home.path().toUtf8());
    QFile::setPermissions(GAME_DIR_CONFIG_FILE, QFileDevice::WriteOwner);
    LogCapture log;
    EXPECT_EQ(get_saved_game_dir(), std::nullopt);
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_TRUE(log.messages()[0].startsWith(prefix)) << log.messages()[0].toStdString();
}

TEST(SavedGameDir, SavingWritesThePathExactlyAndReplacesTheFile)
{
    TempHome home;
    LogCapture log;
    // Kept as given: not normalised, no line terminator, UTF-8.
    const QString path = QStringLiteral("/spiele//Ümlaut/./Vorlan/");
    // The settings folder is not there yet, so the save below has to create it.
    ASSERT_FALSE(QFileInfo::exists(USER_SETTINGS_DIR));
    EXPECT_TRUE(save_game_dir(path));
    // Read as raw bytes, so that an added line break or another encoding would show.
    QFile file(GAME_DIR_CONFIG_FILE);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), path.toUtf8());
    file.close();
    EXPECT_EQ(log.messages(), QStringList{"INFO: Saved new game directory to '" + GAME_DIR_CONFIG_FILE + "': " + path});

    // The new content arrives by renaming a finished file over the old one: a second name for
    // the old file keeps the old content.
    const QString other_name = QDir(home.path()).filePath("old-link");
    // A hard link is a second name for the same file. Writing in place would change what both
    // names show, while a rename puts a new file under the first name and leaves the old one
    // reachable through the link. With the error code the call reports a failure here and does not
    // throw.
    std::error_code linked;
    std::filesystem::create_hard_link(std::filesystem::u8path(GAME_DIR_CONFIG_FILE.toStdString()),
                                      std::filesystem::u8path(other_name.toStdString()), linked);
    ASSERT_FALSE(linked) << linked.message();
    EXPECT_TRUE(save_game_dir("/short"));
    EXPECT_EQ(read_text_file(GAME_DIR_CONFIG_FILE), "/short");
    // The old text is still whole, which proves that the file was replaced.
    EXPECT_EQ(read_text_file(other_name), path);
    // The temporary file used for the replacement must be gone after a success as well.
    EXPECT_EQ(entries(USER_SETTINGS_DIR), QStringList{"game_path.txt"});
}

TEST(SavedGameDir, ReadOnlyFolderTakesTheFileInPlaceAndFailsCleanlyWhereNothingMayBeWritten)
{
    if (permission_locks_ignored())
        GTEST_SKIP() << "locks are ignored here (root, or Windows folders)";
    TempHome home;

    // The settings folder is read-only but the file in it is writable: written in place, whole.
    ASSERT_TRUE(save_game_dir("/a/much/longer/old/path"));
    // Without write permission on the folder no temporary file can be created and nothing can be
    // renamed into it. The file in it stays writable, so the save can still write to it directly.
    QFile::setPermissions(USER_SETTINGS_DIR, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // The new text has 9 characters and the old one 23. Writing in place without cutting the file
    // would leave 14 old characters at the end, giving a path that nobody chose.
    EXPECT_TRUE(save_game_dir("/old/path"));
    EXPECT_EQ(read_text_file(GAME_DIR_CONFIG_FILE), "/old/path");
    EXPECT_EQ(entries(USER_SETTINGS_DIR), QStringList{"game_path.txt"});

    // Folder and file read-only: the old file stays whole, no temporary is left.
    QFile::setPermissions(GAME_DIR_CONFIG_FILE, QFileDevice::ReadOwner);
    {
        LogCapture log;
        EXPECT_FALSE(save_game_dir("/new/path"));
        ASSERT_EQ(log.messages().size(), 1);
        EXPECT_TRUE(log.messages()[0].startsWith("ERROR: Failed to save game directory to '" + GAME_DIR_CONFIG_FILE + "': "))
            << log.messages()[0].toStdString();
    }
    // The failed save must not have emptied the file before finding out that it may not write.
    EXPECT_EQ(read_text_file(GAME_DIR_CONFIG_FILE), "/old/path");
    EXPECT_EQ(entries(USER_SETTINGS_DIR), QStringList{"game_path.txt"});
    // The permissions have to come back here, because the folder is deleted next and its contents
    // cannot be removed while it is read-only.
    QFile::setPermissions(GAME_DIR_CONFIG_FILE, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile::setPermissions(USER_SETTINGS_DIR, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The settings folder cannot be created: its parent (the home folder) is read-only.
    QDir(USER_SETTINGS_DIR).removeRecursively();
    // With the home read-only, the failure now comes one step earlier, at creating the settings
    // folder.
    QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    {
        LogCapture log;
        EXPECT_FALSE(save_game_dir("/new/path"));
        ASSERT_EQ(log.messages().size(), 1);
        EXPECT_TRUE(log.messages()[0].startsWith("ERROR: Failed to save game directory to '" + GAME_DIR_CONFIG_FILE + "': "));
    }
    // Unlocked before the check and the cleanup of the temporary home.
    QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(QFileInfo::exists(USER_SETTINGS_DIR));
}

TEST(VersionFile, Reading)
{
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath("version.txt");
    struct Case {
        const char* label;
        std::optional<QByteArray> content;
        // Having no version is an empty optional and not an empty string, so callers have one case
        // to test for.
        std::optional<QString> expected;  // nothing: no version installed
    };
    // Blanks at the ends are trimmed before the text is judged, so "0" with a line break still
    // means no version. Other text is kept as it is: "beta 7" needs no number format, and the
    // blank inside it stays.
    const Case cases[] = {
        {"missing", std::nullopt, std::nullopt},
        {"version", QByteArray("2.0"), "2.0"},
        {"trailing line break", QByteArray("2.4.1\n"), "2.4.1"},
        {"windows line break and blanks", QByteArray("  2.4.1 \r\n"), "2.4.1"},
        {"empty", QByteArray(""), std::nullopt},
        {"blanks", QByteArray(" \n \t"), std::nullopt},
        {"the old word for none", QByteArray("0\n"), std::nullopt},
        {"any text", QByteArray("beta 7"), "beta 7"},
    };
    for (const Case& c : cases) {
        QFile::remove(file);
        if (c.content)
            write_text_file(file, *c.content);
        LogCapture log;
        EXPECT_EQ(read_version_file(file), c.expected) << c.label;
        // Nothing is logged for any of these, not even for an empty file, while an empty saved
        // game folder does give a warning.
        EXPECT_TRUE(log.messages().isEmpty()) << c.label;
    }
}

TEST(VersionFile, ReadingFailuresAreLoggedAndGiveNoVersion)
{
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath("version.txt");
    const QString prefix = "ERROR: Error reading version file '" + file + "': ";

    // As with the saved folder, a folder in the file's place makes reading fail even for root.
    QDir().mkpath(file);  // a folder named version.txt
    {
        LogCapture log;
        EXPECT_EQ(read_version_file(file), std::nullopt);
        ASSERT_EQ(log.messages().size(), 1);
        EXPECT_TRUE(log.messages()[0].startsWith(prefix)) << log.messages()[0].toStdString();
        EXPECT_GT(log.messages()[0].size(), prefix.size());
    }
    // The folder must go before a file of that name can be written.
    QDir().rmdir(file);

    if (permission_locks_ignored())
        GTEST_SKIP() << "locks are ignored here (root, or Windows folders)";
    write_text_file(file, "2.0");
    // The content is a valid version, so getting none back shows that the lock caused it.
    QFile::setPermissions(file, QFileDevice::WriteOwner);
    LogCapture log;
    EXPECT_EQ(read_version_file(file), std::nullopt);
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_TRUE(log.messages()[0].startsWith(prefix)) << log.messages()[0].toStdString();
}

TEST(VersionFile, WritingRecreatesTheFolderAndWritesTheVersionExactly)
{
    QTemporaryDir dir;
    // Two levels are missing, as when the game folder was deleted while the launcher still knew
    // its path. Writing has to make both.
    const QString game = QDir(dir.path()).filePath("removed/VorlanServer");
    const QString file = QDir(game).filePath("version.txt");
    LogCapture log;
    ASSERT_FALSE(QFileInfo::exists(game));
    EXPECT_TRUE(write_version_file(file, "2.1"));
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The version is stored without a line break, although reading would accept one.
    EXPECT_EQ(written.readAll(), QByteArray("2.1"));
    written.close();
    EXPECT_EQ(log.messages(), QStringList{"INFO: Updated version file to 2.1"});
    EXPECT_EQ(read_version_file(file), "2.1");

    // Replaced by rename, not rewritten in place.
    const QString other_name = QDir(dir.path()).filePath("old-link");
    std::error_code linked;
    std::filesystem::create_hard_link(std::filesystem::u8path(file.toStdString()),
                                      std::filesystem::u8path(other_name.toStdString()), linked);
    ASSERT_FALSE(linked) << linked.message();
    // 2.10 and 2.1 are equal as numbers. Kept as text they stay different versions, and the two
    // reads below tell the new file from the old one.
    EXPECT_TRUE(write_version_file(file, "2.10"));
    EXPECT_EQ(read_text_file(file), "2.10");
    EXPECT_EQ(read_text_file(other_name), "2.1");
    EXPECT_EQ(entries(game), QStringList{"version.txt"});
}

TEST(VersionFile, WritingIntoAReadOnlyFolderFailsAndKeepsTheOldVersion)
{
    if (permission_locks_ignored())
        GTEST_SKIP() << "locks are ignored here (root, or Windows folders)";
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath("version.txt");
    write_text_file(file, "2.0");
    // Only the folder is locked and version.txt itself stays writable, yet the write must fail.
    // Unlike save_game_dir, this function does not fall back to writing in place.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    {
        LogCapture log;
        EXPECT_FALSE(write_version_file(file, "2.1"));
        ASSERT_EQ(log.messages().size(), 1);
        EXPECT_TRUE(log.messages()[0].startsWith("ERROR: Failed to write version file: ")) << log.messages()[0].toStdString();
    }
    // The old version still stands, so the launcher does not take an update for installed when its
    // version could not be recorded.
    EXPECT_EQ(read_text_file(file), "2.0");
    EXPECT_EQ(entries(dir.path()), QStringList{"version.txt"});
    // The folder must be writable again, or the temporary directory could not delete version.txt
    // on its way out.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace
