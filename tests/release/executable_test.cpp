// Where a server's program may lie: the rule the window and the publisher's check both run.
#include "core/containment.h"
#include "platform/platform.h"
#include "release/executable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>
#include <optional>

namespace {

TEST(ExecutableLocation, OnlyProgramsInsideTheGameDirectoryCount)
{
    QTemporaryDir root;
    const QString game = QDir(root.path()).filePath("vorlan");
    QDir().mkpath(game + "/bin");
    // Shares its first six letters with the game folder, so a comparison by characters would take
    // vorlan2/x for a path inside vorlan.
    const QString outside = QDir(root.path()).filePath("vorlan2");
    QDir().mkpath(outside);
    const std::optional<QString> no;
    // The expected result is the cleaned path relative to the game folder, or nullopt when the
    // program does not count. "bin/../game.exe" steps into bin and back, giving "game.exe";
    // "bin/../../x" climbs one level more and leaves the folder. An empty name and "." name the
    // folder itself, which is no program.
    const struct {
        QString exe;
        bool windows_rules;
        std::optional<QString> within;
    } cases[] = {
        {"game.exe", false, QString("game.exe")},
        {"bin/../game.exe", false, QString("game.exe")},
        {"./bin/./client", false, QString("bin/client")},
        {"../game.exe", false, no},
        {"bin/../../x", false, no},
        {"/bin/sh", false, no},
        {"", false, no},
        {".", false, no},
        {game + "/game.exe", false, QString("game.exe")},
        {outside + "/x", false, no},  // a neighbour whose name starts alike
        // Read as on Windows: "\" separates, a drive letter or a leading separator is absolute.
        {"bin\\client.exe", true, QString("bin/client.exe")},
        {"bin\\..\\..\\x.exe", true, no},
        {"C:/Windows/notepad.exe", true, no},
        {"c:game.exe", true, no},
        {"\\game.exe", true, no},
    };
    // Runs the two functions as a pair: the first turns the configured name into a path, the
    // second judges that path. The Windows reading is a parameter of both, so its rows run on
    // every system.
    for (const auto& c : cases) {
        const QString path = release::executable_path(game, c.exe, c.windows_rules);
        EXPECT_EQ(release::executable_within(path, game, c.windows_rules), c.within) << c.exe.toStdString();
    }
    // No game directory set: nothing counts as inside, not even what lies in the working directory.
    EXPECT_EQ(release::executable_within(QDir::current().absoluteFilePath("game.exe"), QString()), std::nullopt);
}

TEST(ExecutableLocation, LinksAreFollowedBeforeJudging)
{
    if (platform::is_windows) {
        std::cout << "[ SKIPPED  ] links: Windows makes shortcut files, not links\n";
        return;
    }
    QTemporaryDir root;
    const QString game = QDir(root.path()).filePath("vorlan");
    const QString elsewhere = QDir(root.path()).filePath("elsewhere");
    QDir().mkpath(game);
    QDir().mkpath(elsewhere);
    // Opening for writing creates an empty file, and the temporary QFile closes it at the end of
    // the statement. The targets exist so that the links made next can be resolved.
    QFile(elsewhere + "/tool").open(QIODevice::WriteOnly);
    QFile::link(elsewhere, game + "/linked");
    QFile::link(elsewhere + "/tool", game + "/tool");
    QFile::link(game, QDir(root.path()).filePath("alias"));
    QFile(game + "/game.exe").open(QIODevice::WriteOnly);

    // By their text both paths lie inside the game folder, one through a linked folder and one as
    // a linked file, yet both end up in elsewhere.
    EXPECT_EQ(release::executable_within(game + "/linked/tool", game, false), std::nullopt);
    EXPECT_EQ(release::executable_within(game + "/tool", game, false), std::nullopt);
    // The game directory named through a link of its own still holds its programs.
    EXPECT_EQ(release::executable_within(game + "/game.exe", QDir(root.path()).filePath("alias"), false),
              std::optional<QString>("game.exe"));
}

TEST(ExecutableLocation, TheDefaultProgramComesFromTheSettings)
{
    // Wraps one entry in an array, as a server list, and takes the first server read from it.
    // Malformed entries must yield a server too, or at(0) would fail.
    const auto server = [](const Manifest& entry) { return release::servers_from(Manifest::array({entry})).at(0); };
    const release::Server without_exe = server(Manifest::object());
    // Order of choice: the entry's own exe, then the first name in the given list, then
    // "game.exe".
    EXPECT_EQ(release::server_executable(without_exe, {}), "game.exe");
    EXPECT_EQ(release::server_executable(without_exe, {"vorlan.exe", "other.exe"}), "vorlan.exe");
    EXPECT_EQ(release::server_executable(server(Manifest{{"exe", "bin/client.exe"}}), {"vorlan.exe"}), "bin/client.exe");
    // A wrong type reads as no exe; a number as its text; an entry that is no object as one without keys.
    EXPECT_EQ(release::server_executable(server(Manifest{{"exe", Manifest::array()}}), {}), "game.exe");
    EXPECT_EQ(release::server_executable(server(Manifest{{"exe", 7}}), {}), "7");
    EXPECT_EQ(release::server_executable(server(Manifest("bin/client.exe")), {}), "game.exe");
}

TEST(PathContainment, ComponentsNotCharactersAndCaseAsTheSystemCompares)
{
    // Rows cover the borders of the rule. "/games/vorlan/../other" starts with the folder's text
    // but cleans to /games/other. "/" already ends in a separator, so adding another before
    // comparing would miss "/etc". An empty folder holds nothing, even with or_same set.
    const struct {
        const char* folder;
        const char* inner;
        bool or_same;
        Qt::CaseSensitivity sensitivity;
        bool holds;
    } cases[] = {
        {"/games/vorlan", "/games/vorlan/bin", false, Qt::CaseSensitive, true},
        {"/games/vorlan", "/games/vorlan2", false, Qt::CaseSensitive, false},
        {"/games/vorlan", "/games/vorlan", false, Qt::CaseSensitive, false},
        {"/games/vorlan", "/games/vorlan/", true, Qt::CaseSensitive, true},
        {"/games/vorlan", "/games/vorlan/../other", true, Qt::CaseSensitive, false},
        {"/", "/etc", false, Qt::CaseSensitive, true},
        {"C:/Games", "c:/games/Vorlan", false, Qt::CaseInsensitive, true},
        {"C:/Games", "c:/games/Vorlan", false, Qt::CaseSensitive, false},
        {"", "/x", true, Qt::CaseSensitive, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_holds(c.folder, c.inner, c.or_same, c.sensitivity), c.holds) << c.folder << " " << c.inner;
}

}  // namespace
