// The whole flow against real nginx over HTTPS: first install, update, checksum failure and retry,
// closing mid-download, playing the installed game, uninstalling; releases made with vorlan-publish.
#include "core/digest.h"
#include "install/file_record.h"
#include "install/kept_download.h"
#include "install/preload_staging.h"
#include "platform/platform.h"
#include "settings/app_config.h"
#include "settings/app_state.h"
#include "support/https_server.h"
#include "support/log_capture.h"
#include "support/nginx_server.h"
#include "support/scoped_mount.h"
#include "support/test_os.h"
#include "support/url_catcher.h"
#include "support/window_fixture.h"
#include "support/zip_builder.h"
#include "ui/widgets.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>

namespace {

// The path is relative to the game folder and serves as archive member name, server entry and key
// of the execute bit. It must stay above the release maps: they are built during static
// initialization in order of definition, and release_of() reads it.
const QString kGameExe = game_program_name("bin/game");

class InstallFlowTest : public WindowTest {
protected:
    // The nginx member is already constructed when this body runs, so its URLs and root folder can
    // be used. The environment is filled in before init_app_config(), and both come before a test
    // makes its window.
    InstallFlowTest()
    {
        home.env().set("VORLAN_MANIFEST_URL", nginx.url("/release/launcher_version.json"));
        home.env().set("VORLAN_CA_BUNDLE", nginx.ca_bundle_path());
        init_app_config();
        // The three images are the targets of the URLs that publish() passes to the tool. They lie
        // beside the release folder, not in it, so one copy serves each version a test publishes.
        write_text_file(QDir(nginx.root_dir()).filePath("img/card.png"), png_bytes(Qt::darkCyan, 150, 200));
        write_text_file(QDir(nginx.root_dir()).filePath("img/bg.png"), png_bytes(Qt::darkBlue, 400, 400));
        write_text_file(QDir(nginx.root_dir()).filePath("img/icon.png"), png_bytes(Qt::yellow, 32, 32));
    }

    // Publishes `files` (relative path -> content; the game program becomes executable) as `version`,
    // with an update index named in the manifest when `with_index`, and the build's further `options`.
    void publish(const QString& version, const std::map<QString, QByteArray>& files, bool with_index = false,
                 const QStringList& options = {})
    {
        QTemporaryDir game;
        for (const auto& [name, content] : files) {
            const QString path = QDir(game.path()).filePath(name);
            write_text_file(path, content);
            if (name == kGameExe)
                QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        }
        QTemporaryDir work;
        const QString servers = QDir(work.path()).filePath("servers.json");
        nlohmann::json list = nlohmann::json::array();
        list.push_back({{"name", "Main"}, {"exe", kGameExe.toStdString()}, {"image_url", nginx.url("/img/card.png").toStdString()}});
        write_text_file(servers, QByteArray::fromStdString(list.dump()));
        QStringList arguments = {"build", game.path(), "--version", version, "--base-url", nginx.url("/release"),
                                 "--out", QDir(nginx.root_dir()).filePath("release"), "--servers", servers,
                                 "--background", nginx.url("/img/bg.png"), "--icon", nginx.url("/img/icon.png")};
        if (with_index)
            arguments << "--index";
        arguments << options;
        QProcess tool;
        tool.start(VORLAN_PUBLISH_BINARY, arguments);
        ASSERT_TRUE(tool.waitForFinished(60000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }

    // Path on disk of a published archive, for tests that swap or copy it: version "1.0" gives
    // release/vorlan-1.0.zip under the nginx root.
    QString archive_on_server(const QString& version) const
    {
        return QDir(nginx.root_dir()).filePath(QString("release/vorlan-%1.zip").arg(version));
    }

    // The folder is looked up at each call, so the result follows a change of game directory, as
    // after an uninstall. While none is set, the default folder is used.
    QString game_file(const QString& relative) const
    {
        return QDir(app_state.GAME_DIR.value_or(home.default_game_dir())).filePath(relative);
    }

    // Clicks the action button and waits for the flow to settle on `final_text`, recording what the
    // player saw on the way.
    bool click_and_wait_for(const QString& final_text, int timeout_ms = 60000)
    {
        // The button must not already show the final text with no update running, or the wait
        // could end before the flow has begun.
        parts(*window).action_button->click();
        // The texts are sampled at each poll, so a state that comes and goes between two polls is
        // missed. Checks on the recorded lists have to allow for that with short-lived texts.
        return wait_until(
            [&] {
                const QString status = parts(*window).status_label->text();
                // A text is added only when it differs from the last one recorded: polls reading
                // A, A, B, A leave A, B, A.
                if (seen_status.isEmpty() || seen_status.last() != status)
                    seen_status << status;
                const QString action = parts(*window).action_button->text();
                if (seen_action.isEmpty() || seen_action.last() != action)
                    seen_action << action;
                // Text and flag have to agree, so that a test doesn't go on to inspect files while
                // an update is still running.
                return action == final_text && !parts(*window).is_updating;
            },
            timeout_ms);
    }

    NginxServer nginx;
    // Both lists grow across clicks. A test that judges a second flow by itself has to clear them
    // first.
    QStringList seen_status;
    QStringList seen_action;
};

// A release: the stand-in game program and these files.
std::map<QString, QByteArray> release_of(const GameProgram& game, std::map<QString, QByteArray> files)
{
    // The program's files are added last and win over an entry of the same name. The map was taken
    // by value, so the caller's copy is untouched.
    for (const auto& [path, bytes] : game_program_files(kGameExe, game))
        files[path] = bytes;
    return files;
}

// data/old.txt is there to be dropped by the next release, which lets a test see what an update
// does with a file the new archive no longer names.
const std::map<QString, QByteArray> kRelease10 = release_of({"played.txt"}, {
    {"data/levels.txt", "level one\n"},
    {"data/old.txt", "only in 1.0\n"},
});

}  // namespace

// Goes through two whole-archive installs in one window. The first starts from an empty folder,
// the second meets files of 1.0 and one of the player's.
TEST_F(InstallFlowTest, FirstInstallThenUpdateKeepsUnnamedFiles)
{
    publish("1.0", kRelease10);
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    ASSERT_EQ(parts(w).action_button->text(), "DOWNLOAD GAME");
    EXPECT_EQ(parts(w).status_label->text(), "New update available: Version 1.0");

    ASSERT_TRUE(click_and_wait_for("Already Updated"));
    // Either text is enough, because polling may miss one of them when this small archive unpacks
    // quickly.
    EXPECT_TRUE(seen_status.contains("Extracting files...") || seen_status.contains("Game update complete!"));
    EXPECT_TRUE(seen_action.contains("Extracting..."));
    EXPECT_EQ(read_text_file(game_file("version.txt")), "1.0");
    EXPECT_EQ(read_text_file(game_file("data/levels.txt")), "level one\n");
    EXPECT_TRUE(QFileInfo(game_file(kGameExe)).isExecutable());
    // The archive is a temporary file of the flow: after a successful extraction it must be gone
    // from the game folder.
    EXPECT_FALSE(QFileInfo::exists(game_file("vorlan-1.0.zip")));
    EXPECT_EQ(parts(w).status_label->text(), "Game is up to date (Version 1.0)");
    EXPECT_EQ(parts(w).progress->format(), "Extraction successful!");
    EXPECT_EQ(parts(w).progress->value(), 0);
    ASSERT_EQ(cards().size(), 1);
    EXPECT_TRUE(cards()[0]->is_play_enabled());
    EXPECT_TRUE(parts(w).change_dir_button->isEnabled());
    EXPECT_TRUE(boxes.seen().empty());
    const QString log = log_text();
    EXPECT_TRUE(log.contains("Updated version file to 1.0") || read_text_file(game_file("version.txt")) == "1.0");

    // A player's own file, which no archive names, survives the update; changed files are replaced.
    write_text_file(game_file("saves/slot1.sav"), "progress");
    // This release changes levels.txt, leaves out old.txt and knows nothing of the save, so the
    // checks below cover a replaced, a dropped and a foreign file.
    publish("1.1", release_of({}, {{"data/levels.txt", "level one\nlevel two\n"}}));
    // The window still holds the answer of its first check. Only a new one reads the manifest that
    // publish() has just replaced.
    w.reset_and_recheck();
    ASSERT_TRUE(wait_for_check());
    ASSERT_EQ(parts(w).action_button->text(), "Update to 1.1");
    seen_status.clear();
    ASSERT_TRUE(click_and_wait_for("Already Updated"));
    EXPECT_EQ(read_text_file(game_file("version.txt")), "1.1");
    EXPECT_EQ(read_text_file(game_file("data/levels.txt")), "level one\nlevel two\n");
    EXPECT_EQ(read_text_file(game_file("saves/slot1.sav")), "progress");
    // Installing an archive writes the members it has and deletes nothing else, so a file dropped
    // from the release stays on disk.
    EXPECT_TRUE(QFileInfo::exists(game_file("data/old.txt")));
    EXPECT_FALSE(QFileInfo::exists(game_file("vorlan-1.1.zip")));
    // Without an index in the manifest nothing is recorded and nothing can be verified.
    EXPECT_FALSE(QFileInfo::exists(game_file("version.index.json")));
    EXPECT_FALSE(QFileInfo::exists(game_file("version.files.json")));
    ASSERT_EQ(cards().size(), 1);
    EXPECT_FALSE(cards()[0]->is_verify_available());
}

// The leftovers are laid out before the window exists, and then a normal install runs in the same
// folder. That shows both the cleanup at start and that a completed update takes its own record
// away.
TEST_F(InstallFlowTest, WhatAKilledUpdateLeftGoesAtTheNextStartAndASuccessLeavesNoRecord)
{
    publish("1.0", kRelease10);
    // As a kill during an extraction leaves the folder: the record, the archive, a temporary member.
    const QString game = home.default_game_dir();
    // The record's text is the bare name of the archive that was being installed, which ties the
    // 0.9 archive written next to the interrupted update.
    write_text_file(QDir(game).filePath(".vorlan-update"), "vorlan-0.9.zip");
    write_text_file(QDir(game).filePath("vorlan-0.9.zip"), QByteArray(100000, 'z'));
    write_text_file(QDir(game).filePath("data/.vorlan-k1ll3d.part"), QByteArray(100000, 'p'));
    // A near miss on purpose: the name contains ".part" but lacks the ".vorlan-" prefix of a
    // temporary member. A looser pattern in the cleanup would delete a player's file.
    write_text_file(QDir(game).filePath("data/notes.part-1"), "the player's");
    // The checks follow without waiting for the update check, so the cleanup has to be finished by
    // the time make_window() returns.
    GameLauncher& w = make_window();
    EXPECT_FALSE(QFileInfo::exists(QDir(game).filePath("vorlan-0.9.zip")));
    EXPECT_FALSE(QFileInfo::exists(QDir(game).filePath("data/.vorlan-k1ll3d.part")));
    EXPECT_FALSE(QFileInfo::exists(QDir(game).filePath(".vorlan-update")));
    EXPECT_EQ(read_text_file(QDir(game).filePath("data/notes.part-1")), "the player's");
    EXPECT_TRUE(log_text().contains("Removed leftover of an interrupted update: " +
                                    QDir::toNativeSeparators(QDir(game).filePath("vorlan-0.9.zip"))));

    ASSERT_TRUE(wait_for_check());
    ASSERT_TRUE(click_and_wait_for("Already Updated"));
    EXPECT_EQ(parts(w).action_button->text(), "Already Updated");
    EXPECT_FALSE(QFileInfo::exists(QDir(game).filePath(".vorlan-update")));
    EXPECT_FALSE(QFileInfo::exists(QDir(game).filePath("vorlan-1.0.zip")));
}

// The manifest stays right while the archive behind it is wrong, then the archive is put back. The
// same window has to recover through its button, without a new check or a restart.
TEST_F(InstallFlowTest, ChecksumMismatchOffersRetryWhichSucceedsOnceTheServerIsFixed)
{
    publish("1.0", kRelease10);
    const QString archive = archive_on_server("1.0");
    // Publishing has already put the good archive's digest into the manifest. Swapping the file
    // only now is what makes the two disagree.
    QFile::rename(archive, archive + ".good");
    write_text_file(archive, "this is not the archive the manifest describes");

    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    ASSERT_TRUE(click_and_wait_for("Retry Update"));
    ASSERT_EQ(boxes.titles(), QStringList{"Checksum Error"});
    EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.seen()[0].text, "Update failed:\nFile verification failed.");
    EXPECT_EQ(parts(w).status_label->text(), "Update Error: File verification failed.");
    EXPECT_TRUE(parts(w).action_button->isEnabled());
    EXPECT_TRUE(parts(w).change_dir_button->isEnabled());
    // The refused bytes went, under any name, and nothing of them is kept to continue from;
    // nothing was extracted or recorded.
    EXPECT_FALSE(QFileInfo::exists(game_file("vorlan-1.0.zip")));
    // The helpers take the folder, not the archive's name, so these two checks would also find
    // bytes kept from a download under another name.
    EXPECT_FALSE(QFileInfo::exists(kept_part_path(QFileInfo(game_file("vorlan-1.0.zip")).absolutePath())));
    EXPECT_FALSE(QFileInfo::exists(kept_record_path(QFileInfo(game_file("vorlan-1.0.zip")).absolutePath())));
    EXPECT_TRUE(log_text().contains("The downloaded archive failed verification; removing its bytes: "));
    EXPECT_FALSE(QFileInfo::exists(game_file("version.txt")));
    EXPECT_FALSE(QFileInfo::exists(game_file(kGameExe)));

    // QFile::rename() does not overwrite an existing file, so the bad archive has to be removed
    // before the good one can take its name back.
    QFile::remove(archive);
    QFile::rename(archive + ".good", archive);
    ASSERT_TRUE(click_and_wait_for("Already Updated"));
    EXPECT_EQ(read_text_file(game_file("version.txt")), "1.0");
    EXPECT_FALSE(QFileInfo::exists(game_file("vorlan-1.0.zip")));
    // Still the one box from the failure: the successful retry must not raise another.
    EXPECT_EQ(boxes.seen().size(), 1u);
}

// Follows the window through a game session: it hides at the click, waits for the process out of
// sight and does not come back when the game ends.
TEST_F(InstallFlowTest, PlayStartsTheInstalledGameAndTheLauncherClosesAfterIt)
{
    publish("1.0", kRelease10);
    GameLauncher& w = make_window();
    // A widget that was never shown already counts as hidden, so without this the isHidden() check
    // after the click would prove nothing.
    w.show();
    ASSERT_TRUE(wait_for_check());
    ASSERT_TRUE(click_and_wait_for("Already Updated"));
    ASSERT_EQ(cards().size(), 1);
    cards()[0]->play_button_widget()->click();
    EXPECT_TRUE(w.isHidden());
    // The process pointer is cleared once the game's end has been handled, so the log line and the
    // game's own file can be read after this wait.
    ASSERT_TRUE(wait_until([&] { return !parts(w).game_process; }, 15000));
    EXPECT_TRUE(log_text().contains("Detected game process has terminated with exit code 0. Closing launcher."));
    // The game leaves this file beside its program, with the path of that folder as its text.
    // trimmed() drops a line end before the comparison.
    EXPECT_EQ(read_text_file(game_file("bin/played.txt")).trimmed(), game_file("bin"));
    EXPECT_FALSE(w.isVisible());
}

// Runs the uninstall twice on a folder the player chose, first declined and then confirmed.
// Starting from a folder other than the default makes the fall back to the default visible.
TEST_F(InstallFlowTest, UninstallRemovesTheFolderAndFallsBackToTheDefault)
{
    publish("1.0", kRelease10);
    const QString chosen = QDir(home.path()).filePath("Games/Vorlan");
    QDir().mkpath(chosen);
    // The saved choice has to be in place before make_window(), which starts the window on this
    // folder instead of the default one.
    write_text_file(QDir(home.settings_dir()).filePath("game_path.txt"), chosen.toUtf8());
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    ASSERT_TRUE(click_and_wait_for("Already Updated"));
    ASSERT_EQ(*app_state.GAME_DIR, chosen);

    // "No" changes nothing.
    boxes.set_answer(QMessageBox::No);
    w.handle_uninstall_client();
    // One title proves that the declined question led to no second box. The list keeps growing
    // over the test, so it is compared before the next call.
    ASSERT_EQ(boxes.titles(), QStringList{"Confirm Uninstall"});
    EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(boxes.seen()[0].text, "Are you sure you want to completely remove the game client?\n\nThis will delete all "
                                    "files in:\n" + chosen + "\n\nThis action cannot be undone.");
    EXPECT_TRUE(QFileInfo(chosen).isDir());
    EXPECT_TRUE(log_text().contains("Uninstall cancelled by user."));

    boxes.set_answer(QMessageBox::Yes);
    w.handle_uninstall_client();
    // No wait comes before this check: the folder must be gone when the handler returns.
    EXPECT_FALSE(QFileInfo::exists(chosen));
    EXPECT_EQ(parts(w).status_label->text(), "Uninstall complete. Please select a directory.");
    // Both buttons stay disabled between the deletion and the reset, so no download or change of
    // folder can start on a directory that has just been removed.
    EXPECT_FALSE(parts(w).action_button->isEnabled());
    EXPECT_FALSE(parts(w).change_dir_button->isEnabled());
    // The reset comes later than the handler's return. Its new check finds no game in the default
    // folder and offers the full download again.
    ASSERT_TRUE(wait_until([&] { return parts(w).action_button->text() == "DOWNLOAD GAME"; }, 20000));
    EXPECT_EQ(*app_state.GAME_DIR, home.default_game_dir());
    // The saved path is rewritten as well as the one in memory, otherwise the next start would go
    // back to the deleted folder.
    EXPECT_EQ(read_text_file(QDir(home.settings_dir()).filePath("game_path.txt")), home.default_game_dir());
}

// The refusal must hold even after the player has confirmed, and must leave both their documents
// and the launcher's settings in place.
TEST_F(InstallFlowTest, UninstallRefusesHomeAndDeletesNothing)
{
    // Nothing is installed from this release. It gives the check at start, and the one after the
    // refusal, a manifest to read.
    publish("1.0", kRelease10);
    write_text_file(QDir(home.path()).filePath("documents/letter.txt"), "keep me");
    // The player picked their home folder itself as the game directory.
    write_text_file(QDir(home.settings_dir()).filePath("game_path.txt"), home.path().toUtf8());
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    ASSERT_EQ(*app_state.GAME_DIR, home.path());

    boxes.set_answer(QMessageBox::Yes);
    w.handle_uninstall_client();
    // The order matters: the question is asked first, and the refusal answers a "Yes".
    ASSERT_EQ(boxes.titles(), (QStringList{"Confirm Uninstall", "Uninstall Error"}));
    // The box explains the refusal and never suggests deleting the folder by hand.
    EXPECT_TRUE(boxes.seen()[1].text.startsWith("The game directory was not removed.\n\n"));
    // On Windows the profile folder comes from the account, not from HOME: this test's home is
    // LOCALAPPDATA there, the folder that holds the settings.
    EXPECT_TRUE(boxes.seen()[1].text.contains(platform::is_windows ? "launcher's settings" : "home directory"))
        << boxes.seen()[1].text.toStdString();
    EXPECT_FALSE(boxes.seen()[1].text.contains("manually"));
    EXPECT_EQ(read_text_file(QDir(home.path()).filePath("documents/letter.txt")), "keep me");
    EXPECT_TRUE(QFileInfo::exists(QDir(home.settings_dir()).filePath("game_path.txt")));
    // The reset runs at once and checks the same folder again.
    ASSERT_TRUE(wait_for_check());
    EXPECT_EQ(*app_state.GAME_DIR, home.path());
}

// Covers two kinds of link: one inside the game's cache path, which a start removes, and the game
// directory itself, where an uninstall has to report failure and leave link and target alone.
TEST_F(InstallFlowTest, UninstallOfALinkedGameDirectoryIsAFailureNotASuccess)
{
    if (!file_system_links_supported())
        GTEST_SKIP() << "no file system links here";
    publish("1.0", kRelease10);
    const QString real = QDir(home.path()).filePath("real-games");
    const QString link = QDir(home.path()).filePath("games-link");
    QDir().mkpath(real);
    ASSERT_TRUE(QFile::link(real, link));
    write_text_file(QDir(home.settings_dir()).filePath("game_path.txt"), link.toUtf8());
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    // The install goes through the link, so the files land in real-games. That is where the last
    // check looks for them.
    ASSERT_TRUE(click_and_wait_for("Already Updated"));
    // A link to a folder elsewhere, inside the game cache path, is removed before a start, never followed.
    const QString elsewhere = QDir(home.path()).filePath("elsewhere");
    write_text_file(QDir(elsewhere).filePath("precious.txt"), "keep");
    // Only the parent folders are made, which leaves the name "cache" free for the link created
    // next.
    QDir().mkpath(game_file("VorlanClientLauncher/VorlanClient"));
    ASSERT_TRUE(QFile::link(elsewhere, game_file("VorlanClientLauncher/VorlanClient/cache")));
    // The two checks after the click run before any waiting, so the link must be dealt with by the
    // time the click returns. Deleting through it would take precious.txt along.
    cards()[0]->play_button_widget()->click();
    EXPECT_EQ(read_text_file(QDir(elsewhere).filePath("precious.txt")), "keep");
    EXPECT_FALSE(QFileInfo(game_file("VorlanClientLauncher/VorlanClient/cache")).isSymLink());
    // The game has to end before the window is dropped, so that the second window starts with no
    // process left over.
    ASSERT_TRUE(wait_until([&] { return !parts(w).game_process; }, 15000));
    window.reset();

    GameLauncher& again = make_window();
    ASSERT_TRUE(wait_for_check());
    boxes.set_answer(QMessageBox::Yes);
    again.handle_uninstall_client();
    // The first window may have added boxes of its own, so only the latest one is looked at.
    ASSERT_EQ(boxes.titles().last(), "Uninstall Error");
    EXPECT_TRUE(boxes.seen().back().text.contains("is a link"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(read_text_file(QDir(real).filePath("version.txt")), "1.0");
}

// One row of the refusal tables: a folder, and what uninstall_refusal_reason() is expected to say
// about it.
struct RefusalCase {
    QString dir;
    const char* expected;  // a word of the reason, or "" when the folder may go
};

// Checks a table row by row with EXPECT, so that one wrong row doesn't hide the ones after it. The
// folder and the reason given are printed for a row that fails.
void expect_refusals(const std::vector<RefusalCase>& cases)
{
    for (const RefusalCase& c : cases) {
        const QString reason = uninstall_refusal_reason(c.dir);
        // An empty expectation needs its own branch: contains("") is true for any string, so a
        // refusal of an allowed folder would pass unnoticed.
        if (*c.expected == '\0')
            EXPECT_TRUE(reason.isEmpty()) << c.dir.toStdString() << ": " << reason.toStdString();
        else
            EXPECT_TRUE(reason.contains(c.expected)) << c.dir.toStdString() << ": " << reason.toStdString();
    }
}

// The rows reach the same few folders by different spellings, links and a mount, because a
// comparison of path texts would let several of them through. Rows with an empty expectation keep
// the rule from refusing ordinary game folders.
TEST(UninstallRefusal, NeverDeletesRootsHomesOrTheSettings)
{
    if (platform::is_windows)
        GTEST_SKIP() << "the home folder is the profile's there; see WindowsComparesWithoutLetterCase";
    TempHome home;
    // absolutePath() names the folder that holds the entry: for a home at /tmp/h it gives /tmp.
    // Deleting that would delete the home folder too, so it is refused for the same reason.
    const QString parent_of_home = QFileInfo(home.path()).absolutePath();
    QDir().mkpath(home.settings_dir());
    QDir().mkpath(QDir(home.path()).filePath("Games/Vorlan"));
    // The link lies inside Games and leads back to home. The link itself must be refused, while
    // Games, which merely contains it, may go.
    QFile::link(home.path(), QDir(home.path()).filePath("Games/home-link"));
    // Second paths to the home folder that share no text with it: a link to its parent, and (as
    // root only) a bind mount of it, which deleted the whole home folder when compared by text.
    QTemporaryDir elsewhere;
    const QString parent_link = QDir(elsewhere.path()).filePath("parent-link");
    QFile::link(parent_of_home, parent_link);
    const QString bind = QDir(elsewhere.path()).filePath("home-bind");
    QDir().mkpath(bind);
    // It is declared after both temporary folders and so destroyed before them. A mount still in
    // place while they are removed would lead that removal into the home folder.
    ScopedMount bind_mount(running_as_root() ? home.path() : QString("/nonexistent"), bind);
    if (!running_as_root())
        std::cout << "[ SKIPPED  ] the bind-mount row: mounting needs root, and the suite runs as a plain user\n";
    // Without a mount, the rows that use it fall back to the plain home path, where the expected
    // reason is the same. With a home at /tmp/h, the first row is parent-link/h, which resolves to
    // the home folder though the two texts differ. The last row shows that a folder that does not
    // exist is no ground for a refusal.
    const std::vector<RefusalCase> cases = {
        {QDir(parent_link).filePath(QFileInfo(home.path()).fileName()), "home directory"},
        {bind_mount.mounted() ? bind : home.path(), "home directory"},
        {QDir(bind_mount.mounted() ? bind : home.path()).filePath(".vorlanlauncher"), "settings"},
        {elsewhere.path(), ""},
        {"/", "root of a file system"},
        {home.path(), "home directory"},
        {home.path() + "/", "home directory"},
        {QDir(home.path()).filePath("Games/.."), "home directory"},
        {QDir(home.path()).filePath("Games/home-link"), "home directory"},
        {parent_of_home, "home directory"},
        {home.settings_dir(), "settings"},
        {QDir(home.path()).filePath("Games/Vorlan"), ""},
        {QDir(home.path()).filePath("Games"), ""},
        {QDir(home.path()).filePath("VorlanServer-not-there"), ""},
    };
    expect_refusals(cases);
}

// Windows paths name the same folder in any letter case, with either separator, by drive root or share.
TEST(UninstallRefusal, WindowsComparesWithoutLetterCase)
{
    if (!platform::is_windows)
        GTEST_SKIP() << "Windows paths";
    TempHome home;
    QDir().mkpath(home.settings_dir());
    // The account's real profile folder, not the temporary home. It is only compared with and
    // never written to.
    const QString profile = QDir::homePath();
    // The row ending in ".." is the folder above the settings, refused because removing it would
    // take them along. The last row has a space and a non-ASCII letter and must be allowed.
    const std::vector<RefusalCase> cases = {
        {"C:/", "root of a file system"},
        {"c:\\", "root of a file system"},
        {profile.toUpper(), "home directory"},
        {QDir::toNativeSeparators(profile.toLower()), "home directory"},
        {home.settings_dir().toUpper(), "settings"},
        {QDir::toNativeSeparators(QDir(home.settings_dir()).filePath("..")).toLower(), "settings"},
        {QDir(home.path()).filePath(QStringLiteral("Spiele Über")), ""},
    };
    expect_refusals(cases);
}

// Closes the window with most of the archive still to come. The test checks how fast the close is,
// what stays on disk, and that the window does not begin a new check on its way out.
TEST_F(InstallFlowTest, ClosingDuringADownloadCancelsAndKeepsTheBytesAsideForTheNextStart)
{
    // nginx sends a loopback archive too fast to close during it, so this archive drips from the
    // fault server; the manifest still comes from nginx.
    HttpsServer slow;
    // 4 MiB in pieces of 16384 bytes is 256 pieces, and at 50 ms each the body takes about 12.8
    // seconds. That leaves ample time to see progress and close in the middle.
    Reply drip = Reply::ok(QByteArray(4 * 1024 * 1024, 'x'));
    drip.drip_bytes = 16384;
    drip.drip_interval_ms = 50;
    slow.route("/slow/game.zip", drip);
    // No publish() here: this hand-written manifest is the one the window reads, and it sends the
    // download to the other server.
    nlohmann::ordered_json manifest = {{"version", "1.0"},
                                       {"update_url", slow.url("/slow/game.zip").toStdString()},
                                       {"update_checksum_sha256", std::string(64, '0')}};
    write_text_file(QDir(nginx.root_dir()).filePath("release/launcher_version.json"),
                    QByteArray::fromStdString(manifest.dump()));
    // Both servers' CAs are trusted for this run.
    const QString bundle = QDir(home.path()).filePath("cas.pem");
    // PEM certificates can simply be joined in one file, which matters because the variable names
    // a single bundle.
    write_text_file(bundle, read_text_file(nginx.ca_bundle_path()).toUtf8() + read_text_file(slow.ca_bundle_path()).toUtf8());
    // This replaces the bundle set by the fixture and has to come before make_window(), whose
    // check already connects to nginx.
    home.env().set("VORLAN_CA_BUNDLE", bundle);

    GameLauncher& w = make_window();
    w.show();
    ASSERT_TRUE(wait_for_check());
    ASSERT_EQ(parts(w).action_button->text(), "DOWNLOAD GAME");
    // A plain click instead of click_and_wait_for(), since this flow is to be interrupted and not
    // to settle.
    parts(w).action_button->click();
    // The local name is the last part of the download URL, here game.zip and not vorlan-1.0.zip.
    const QString archive = game_file("game.zip");
    const QString kept = kept_part_path(QFileInfo(archive).absolutePath());
    // Only the start of the text is compared, because what follows changes as bytes arrive.
    ASSERT_TRUE(wait_until([&] { return parts(w).action_button->text().startsWith("Downloading "); }, 15000));
    EXPECT_TRUE(parts(w).status_label->text().startsWith("Downloading: "));
    EXPECT_TRUE(parts(w).status_label->text().contains(" Mbps ("));
    // The bytes go to the hidden part; nothing shows under the archive's name before it is whole.
    EXPECT_TRUE(QFileInfo::exists(kept));
    EXPECT_FALSE(QFileInfo::exists(archive));

    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(w.close());
    // The limit lies well below the 12.8 seconds the whole body needs, so a close that waited for
    // the download to finish would fail here.
    EXPECT_LT(clock.elapsed(), 5500);
    EXPECT_FALSE(w.isVisible());
    // The close may return before the cancelled worker has reported back. The checks on the worker
    // and the button text below need that report to have been handled.
    ASSERT_TRUE(wait_until([&] { return !parts(w).is_updating; }, 10000));
    EXPECT_FALSE(QFileInfo::exists(archive));
    EXPECT_TRUE(QFileInfo::exists(kept));
    // The "Cancelled" report was handled while closing: the window reset at once (which starts the
    // log afresh) without starting a check that would only hold up the exit, and showed no box.
    EXPECT_FALSE(parts(w).is_updating);
    EXPECT_FALSE(parts(w).current_update_worker);
    EXPECT_EQ(parts(w).action_button->text(), "Checking...");
    EXPECT_TRUE(log_text().contains("Logging initialized."));
    // qWait() keeps the event loop running, so a check wrongly started by the reset would have
    // time to write its log line before the next test of the log.
    QTest::qWait(300);
    EXPECT_FALSE(log_text().contains("Checking for updates at "));
    EXPECT_TRUE(boxes.seen().empty());
}

// When the main URL fails, the status line names the mirror tried by its host; the main URL's
// own log line stays as it was.
TEST_F(InstallFlowTest, TheStatusLineNamesTheMirrorBeingTried)
{
    HttpsServer servers;
    servers.route("/main/game.zip", Reply::json(503, "{}"));
    Reply stall = Reply::ok(QByteArray(1 << 20, 'x'));
    // Stalling at byte 0 keeps download progress from replacing the status text the test wants to
    // read.
    stall.stall_at = 0;
    servers.route("/mirror/game.zip", stall);
    // The mirror's URL carries a query on purpose: the status line below must show the host alone,
    // without path or query.
    nlohmann::ordered_json manifest = {
        {"version", "1.0"},
        {"update_url", servers.url("/main/game.zip").toStdString()},
        {"update_checksum_sha256", std::string(64, '0')},
        {"update_mirrors", {servers.url("/mirror/game.zip?key=secret").toStdString()}}};
    write_text_file(QDir(nginx.root_dir()).filePath("release/launcher_version.json"),
                    QByteArray::fromStdString(manifest.dump()));
    const QString bundle = QDir(home.path()).filePath("cas.pem");
    write_text_file(bundle, read_text_file(nginx.ca_bundle_path()).toUtf8() + read_text_file(servers.ca_bundle_path()).toUtf8());
    home.env().set("VORLAN_CA_BUNDLE", bundle);

    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    parts(w).action_button->click();
    // The request is awaited first, as proof that the mirror was really contacted. The text gets a
    // wait of its own because the window may show it a little later.
    ASSERT_TRUE(wait_until([&] { return servers.request_count("/mirror/game.zip") == 1; }, 15000));
    // The main URL counts as the first source, so the only mirror is number 2 of 2.
    EXPECT_TRUE(wait_until([&] { return parts(w).status_label->text() == "Trying mirror 2 of 2: 127.0.0.1..."; }, 5000))
        << parts(w).status_label->text().toStdString();
    EXPECT_TRUE(log_text().contains("Download from " + servers.url("/main/game.zip")
                                    + " failed (HTTP 503 Service Unavailable); switching to mirror "));
    EXPECT_TRUE(w.close());
    // The worker has to be done before the test ends, because the server it is connected to is a
    // local object and goes away with it.
    ASSERT_TRUE(wait_until([&] { return !parts(w).is_updating; }, 10000));
}

// Covers opening an existing folder, a missing one and the two community links. The catcher
// receives the URLs in place of the desktop, and its count shows that the missing folder was never
// handed on.
TEST_F(InstallFlowTest, OpenFolderHandsTheResolvedFolderToTheDesktop)
{
    publish("1.0", kRelease10);
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    UrlCatcher catcher;
    const QString real = QDir(home.path()).filePath("real/bin");
    QDir().mkpath(real);
    // Through a link where the file system has them: the folder it leads to is handed on.
    QString asked = real;
    if (file_system_links_supported()) {
        const QString link = QDir(home.path()).filePath("link");
        ASSERT_TRUE(QFile::link(QDir(home.path()).filePath("real"), link));
        // The link stands in the middle of the path, not at its end, so it is found only by
        // resolving the whole path.
        asked = QDir(link).filePath("bin");
    }
    w.handle_open_folder(asked);
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile(real));

    w.handle_open_folder(QDir(home.path()).filePath("missing"));
    ASSERT_EQ(boxes.titles(), QStringList{"Error"});
    EXPECT_EQ(boxes.seen()[0].text, "Folder not found:\n" + QDir(home.path()).filePath("missing"));
    EXPECT_TRUE(log_text().contains("Cannot open folder. Path does not exist or is not a directory: "));
    // Still 1: the missing folder produced a box and no URL.
    EXPECT_EQ(catcher.opened.size(), 1);

    // The community buttons open their configured links.
    w.open_discord();
    w.open_whatsapp();
    // One folder from above and two links make 3, which also guards the indexes used next.
    ASSERT_EQ(catcher.opened.size(), 3);
    EXPECT_EQ(catcher.opened[1].toString(), config_text("discord_url"));
    EXPECT_EQ(catcher.opened[2].toString(), config_text("whatsapp_url"));
}

namespace {

// Enough bytes beside the small files that a range fetch is visibly less than the archive.
const std::map<QString, QByteArray> kIndexed10 = release_of({}, {
    {"data/pack.pak", QByteArray(300000, 'p') + QByteArray::number(qHash(QStringLiteral("pack")))},
    {"data/levels.txt", "level one\n"},
    {"data/old.txt", "only in 1.0\n"},
});

// The next release differs from 1.0 in the three possible ways: one file dropped, one changed and
// one added. The rest is copied and has nothing to fetch.
std::map<QString, QByteArray> indexed11()
{
    std::map<QString, QByteArray> files = kIndexed10;
    files.erase("data/old.txt");
    files["data/levels.txt"] = "level one\nlevel two\n";
    files["data/new.txt"] = "new in 1.1\n";
    return files;
}

}  // namespace

// Adds releases with an index, which allow an update by ranges and the repair of single files. The
// tests start from installed_10_offering_11() and compare the result with expect_11_installed(),
// whichever way the update came.
class IndexedFlowTest : public InstallFlowTest {
protected:
    // Returns the text of the published index, not its path as archive_on_server() does, so it can
    // be compared directly with the installed copy.
    QString index_on_server(const QString& version) const
    {
        return read_text_file(QDir(nginx.root_dir()).filePath(QString("release/vorlan-%1.zip.index.json").arg(version)));
    }

    // Installs 1.0 (the whole archive, as every first install) and publishes 1.1, both with an index.
    GameLauncher& installed_10_offering_11()
    {
        publish("1.0", kIndexed10, true);
        GameLauncher& w = make_window();
        // EXPECT is used here because the ASSERT macros return without a value and so work only in
        // void functions. A failure is recorded and the steps after it still run.
        EXPECT_TRUE(wait_for_check());
        EXPECT_TRUE(click_and_wait_for("Already Updated"));
        expect_files_recorded(kIndexed10);
        // Written after 1.0 was recorded. It belongs to no release, so it must survive the update
        // and stay out of the record.
        write_text_file(game_file("saves/slot1.sav"), "progress");
        publish("1.1", indexed11(), true);
        w.reset_and_recheck();
        EXPECT_TRUE(wait_for_check());
        EXPECT_EQ(parts(w).action_button->text(), "Update to 1.1");
        // What the first install showed is dropped, so a later check that "Extracting..." was not
        // seen speaks of the update alone.
        seen_status.clear();
        seen_action.clear();
        return w;
    }

    // Chooses "Verify Files" on the play card and waits for the outcome in the status line.
    QString verify_files(GameLauncher& w)
    {
        EXPECT_TRUE(cards().size() == 1 && cards()[0]->is_verify_available());
        Q_EMIT cards()[0]->verify_requested();
        // On a second run the status still holds the previous outcome, which also begins with
        // "Verif". The flag is what keeps that old text from ending the wait, so it must be up by
        // the time the signal returns. A timeout is not reported here: the caller's comparison of
        // the text then fails.
        wait_until([&] { return !parts(w).is_updating && parts(w).status_label->text().startsWith("Verif"); }, 60000);
        return parts(w).status_label->text();
    }

    // The record of known files names exactly the release's files, each as it stands now.
    void expect_files_recorded(const std::map<QString, QByteArray>& files) const
    {
        // An empty relative name makes game_file() give the game folder itself.
        const FileStamps stamps = read_file_record(game_file(""));
        QStringList names;
        for (const auto& [name, content] : files) {
            names << name;
            // The digest handed in is the recorded one, so comparing the stamps cannot reveal a
            // wrong digest. That is left to the next check, which computes it from the published
            // content. A name absent from the record yields an empty stamp and fails too.
            const std::optional<FileStamp> now = stamp_file(game_file(name), stamps.value(name).sha256);
            EXPECT_TRUE(now && same_stamp(*now, stamps.value(name))) << name.toStdString();
            EXPECT_EQ(stamps.value(name).sha256, Digest::of(Digest::Algorithm::Sha256, content)) << name.toStdString();
        }
        QStringList recorded = stamps.keys();
        recorded.sort();
        names.sort();
        // The lists are sorted and compared whole, so an extra entry fails as well as a missing
        // one. A save or a file of an older release must not appear in the record.
        EXPECT_EQ(recorded, names);
    }

    // The state after the update to 1.1, the same whether it came by ranges, as a whole archive or
    // through a repair. data/old.txt is still on disk but no longer recorded, since 1.1 doesn't
    // name it.
    void expect_11_installed() const
    {
        for (const auto& [name, content] : indexed11()) {
            EXPECT_EQ(read_text_file(game_file(name)), QString::fromUtf8(content)) << name.toStdString();
        }
        EXPECT_EQ(read_text_file(game_file("data/old.txt")), "only in 1.0\n");
        EXPECT_EQ(read_text_file(game_file("saves/slot1.sav")), "progress");
        EXPECT_EQ(read_text_file(game_file("version.txt")), "1.1");
        EXPECT_EQ(read_text_file(game_file("version.index.json")), index_on_server("1.1"));
        expect_files_recorded(indexed11());
        EXPECT_TRUE(QFileInfo(game_file(kGameExe)).isExecutable() || !execute_bits_supported());
    }
};

// One window goes through the indexed update, a repair and a second verification that finds
// nothing to do. The server's request log tells a fetch by ranges from a full download.
TEST_F(IndexedFlowTest, FirstInstallIsWholeThenAnUpdateFetchesOnlyChangesAndVerifyRepairs)
{
    GameLauncher& w = installed_10_offering_11();
    // The first install recorded 1.0's index (checked again below through the 1.1 record).
    EXPECT_EQ(nginx.requests_for("/release/vorlan-1.0.zip").size(), 1);

    ASSERT_TRUE(click_and_wait_for("Already Updated"));
    // Only an install from the whole archive shows this text, so its absence is a sign that the
    // update went file by file.
    EXPECT_FALSE(seen_action.contains("Extracting..."));
    EXPECT_TRUE(seen_status.contains("Game update complete!"));
    EXPECT_TRUE(boxes.seen().empty());
    expect_11_installed();
    const QStringList fetches = nginx.requests_for("/release/vorlan-1.1.zip");
    ASSERT_FALSE(fetches.isEmpty());
    for (const QString& line : fetches) {
        // In the log line the status follows the closing quote of the request. Including that
        // quote keeps a byte count of 206 from being taken for the status.
        EXPECT_TRUE(line.contains("\" 206 ")) << line.toStdString();
    }

    QFile::remove(game_file("data/levels.txt"));
    QByteArray damaged = kIndexed10.at("data/pack.pak");
    // One byte changes and the size stays the same, so a comparison of sizes would call the file
    // intact. With the removed levels.txt this gives the 1 missing and 1 damaged in the message.
    damaged[10] = 'q';
    write_text_file(game_file("data/pack.pak"), damaged);
    EXPECT_EQ(verify_files(w), "Verification complete: 2 files repaired (1 missing, 1 damaged).");
    // Passing again means the repaired files were also recorded anew: the stamps from before the
    // damage would no longer match them.
    expect_11_installed();
    EXPECT_EQ(parts(w).action_button->text(), "Already Updated");
    EXPECT_TRUE(parts(w).change_dir_button->isEnabled());
    EXPECT_TRUE(cards()[0]->is_play_enabled());

    EXPECT_EQ(verify_files(w), "Verification complete: all files are intact.");
    EXPECT_TRUE(boxes.seen().empty());
}

// Falls back from an update by ranges to the full download without bothering the player, and ends
// in the same installed state.
TEST_F(IndexedFlowTest, ServerRefusingRangesGetsTheWholeArchive)
{
    GameLauncher& w = installed_10_offering_11();
    // The same archive, served from a place where nginx ignores ranges.
    const QString manifest_path = QDir(nginx.root_dir()).filePath("release/launcher_version.json");
    nlohmann::json manifest = nlohmann::json::parse(read_text_file(manifest_path).toStdString());
    // Only the address changes. The archive there is a byte-for-byte copy, so the digest and the
    // index in the manifest still describe it.
    manifest["update_url"] = nginx.url("/no-ranges/vorlan-1.1.zip").toStdString();
    write_text_file(manifest_path, QByteArray::fromStdString(manifest.dump()));
    QDir(nginx.root_dir()).mkpath("no-ranges");
    ASSERT_TRUE(QFile::copy(archive_on_server("1.1"), QDir(nginx.root_dir()).filePath("no-ranges/vorlan-1.1.zip")));
    // The helper's check read the manifest before this edit, so the window needs another one to
    // learn the new address.
    w.reset_and_recheck();
    ASSERT_TRUE(wait_for_check());

    ASSERT_TRUE(click_and_wait_for("Already Updated"));
    EXPECT_TRUE(seen_action.contains("Extracting..."));
    EXPECT_TRUE(boxes.seen().empty());
    // A range request answered with the whole archive (dropped), then the full download.
    const QStringList fetches = nginx.requests_for("/no-ranges/vorlan-1.1.zip");
    ASSERT_EQ(fetches.size(), 2) << fetches.join('\n').toStdString();
    EXPECT_TRUE(fetches[0].contains("\" 200 ") && fetches[1].contains("\" 200 "));
    expect_11_installed();
}

// The index is altered after publishing, so it no longer matches what the manifest says of it. The
// update has to stop before it touches the game folder or asks for the archive.
TEST_F(IndexedFlowTest, TamperedIndexIsAnErrorWithNothingWritten)
{
    GameLauncher& w = installed_10_offering_11();
    const QString index_path = QDir(nginx.root_dir()).filePath("release/vorlan-1.1.zip.index.json");
    // A trailing space leaves the JSON valid and its meaning unchanged. Reading it would succeed,
    // so the refusal has to come from comparing the bytes.
    write_text_file(index_path, (read_text_file(index_path) + " ").toUtf8());

    ASSERT_TRUE(click_and_wait_for("Retry Update"));
    ASSERT_EQ(boxes.titles(), QStringList{"Index Error"});
    EXPECT_TRUE(boxes.seen()[0].text.startsWith("Update failed:\nThe update index was refused: ")) << boxes.seen()[0].text.toStdString();
    EXPECT_TRUE(parts(w).status_label->text().startsWith("Update Error: The update index was refused: "));
    EXPECT_EQ(read_text_file(game_file("data/levels.txt")), "level one\n");
    EXPECT_EQ(read_text_file(game_file("version.txt")), "1.0");
    EXPECT_FALSE(QFileInfo::exists(game_file("data/new.txt")));
    // No request at all, not even for a range: the index is judged before anything is fetched on
    // its word.
    EXPECT_TRUE(nginx.requests_for("/release/vorlan-1.1.zip").isEmpty());
}

// Looks at the record file through a failed update and the repair after it: it names the archive
// after the failure, is empty while the repair runs, and is gone at the end.
TEST_F(IndexedFlowTest, AFailedUpdateKeepsVerifyFilesAndARepairIsRecordedAsAnUpdateIs)
{
    GameLauncher& w = installed_10_offering_11();
    const QString index_path = QDir(nginx.root_dir()).filePath("release/vorlan-1.1.zip.index.json");
    write_text_file(index_path, (read_text_file(index_path) + " ").toUtf8());
    ASSERT_TRUE(click_and_wait_for("Retry Update"));
    EXPECT_EQ(read_text_file(game_file(".vorlan-update")), "vorlan-1.1.zip");

    // Refused before anything was written: the installed release's index stays, and so does Verify Files.
    EXPECT_EQ(read_text_file(game_file("version.index.json")), index_on_server("1.0"));
    w.reset_and_recheck();
    ASSERT_TRUE(wait_for_check());
    ASSERT_TRUE(cards().size() == 1 && cards()[0]->is_verify_available());

    // The repair clears what the failed update left and records itself (it fetches no archive) ...
    Q_EMIT cards()[0]->verify_requested();
    EXPECT_TRUE(QFileInfo(game_file(".vorlan-update")).isFile());
    // Read straight after the signal, so the repair must have replaced the old record before it
    // returns. The text is empty because there is no archive to name.
    EXPECT_EQ(read_text_file(game_file(".vorlan-update")), "");
    // The same wait as in verify_files(), written out because the record has to be looked at
    // between the signal and the wait.
    wait_until([&] { return !parts(w).is_updating && parts(w).status_label->text().startsWith("Verif"); }, 60000);
    EXPECT_EQ(parts(w).status_label->text(), "Verification complete: all files are intact.");
    // ... until it ends.
    EXPECT_FALSE(QFileInfo::exists(game_file(".vorlan-update")));
    // The one box is the index error of the failed update. The repair added none.
    EXPECT_TRUE(boxes.seen().size() == 1);
}

namespace {

// Bytes of varied content: a data pack such as games ship, already compressed, so no run repeats.
QByteArray pack_bytes(int size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    quint32 state = seed;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The body bytes nginx sent for the requests of `path` (its access log's combined lines).
qint64 bytes_sent(const NginxServer& nginx, const QString& path)
{
    qint64 sum = 0;
    for (const QString& line : nginx.requests_for(path)) {
        const QStringList fields = line.section(QLatin1Char('"'), 2, 2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() >= 2)
            sum += fields[1].toLongLong();
    }
    return sum;
}

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST_F(IndexedFlowTest, ALargeFileIsUpdatedFromItsPiecesAndRepairedPieceByPiece)
{
    // A 6 MiB pack published as pieces (the threshold below its size); 1.1 changes one byte of it.
    const QByteArray pack10 = pack_bytes(6 << 20, 10);
    std::map<QString, QByteArray> release10 = kIndexed10;
    release10["data/big.pak"] = pack10;
    const QStringList pieces = {"--piece-threshold", "1048576"};
    publish("1.0", release10, true, pieces);
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    ASSERT_TRUE(click_and_wait_for("Already Updated"));
    // The first install takes the whole archive and keeps the piece lists (the pack's, and on
    // Windows the game program's, which is larger than the threshold there) for the next update.
    const nlohmann::json index10 = nlohmann::json::parse(index_on_server("1.0").toStdString());
    const auto with_pieces = std::count_if(index10["members"].begin(), index10["members"].end(),
                                           [](const nlohmann::json& member) { return member.contains("pieces"); });
    EXPECT_GE(with_pieces, 1);
    EXPECT_EQ(QDir(game_file("version.pieces")).entryList(QDir::Files).size(), with_pieces);

    QByteArray pack11 = pack10;
    pack11[3 << 20] = static_cast<char>(pack11[3 << 20] ^ 0x5a);
    std::map<QString, QByteArray> release11 = release10;
    release11["data/big.pak"] = pack11;
    publish("1.1", release11, true, pieces);
    w.reset_and_recheck();
    ASSERT_TRUE(wait_for_check());
    ASSERT_EQ(parts(w).action_button->text(), "Update to 1.1");
    ASSERT_TRUE(click_and_wait_for("Already Updated"));
    EXPECT_TRUE(boxes.seen().empty());
    EXPECT_EQ(file_bytes(game_file("data/big.pak")), pack11);
    EXPECT_EQ(read_text_file(game_file("version.txt")), "1.1");
    // One piece (about 256 KiB, at most 1 MiB) of the archive, not the 6 MiB member.
    const qint64 update_bytes = bytes_sent(nginx, "/release/vorlan-1.1.zip");
    EXPECT_GT(update_bytes, 0);
    EXPECT_LT(update_bytes, 1100000);
    // Everything fetched for it, the index and the piece lists it needed included, stays within 1 MiB,
    // and the whole tree is 1.1's.
    const nlohmann::json index11 = nlohmann::json::parse(index_on_server("1.1").toStdString());
    qint64 fetched = update_bytes + bytes_sent(nginx, "/release/vorlan-1.1.zip.index.json");
    for (const nlohmann::json& member : index11["members"]) {
        if (member.contains("pieces"))
            fetched += bytes_sent(nginx, "/release/" + QString::fromStdString(member["pieces"].get<std::string>()) + ".pieces");
    }
    EXPECT_LE(fetched, 1 << 20);
    for (const auto& [name, content] : release11)
        EXPECT_EQ(file_bytes(game_file(name)), content) << name.toStdString();

    // A damaged byte in the installed pack: Verify Files fetches the piece around it, not the pack.
    QByteArray damaged = pack11;
    damaged[5 << 20] = static_cast<char>(damaged[5 << 20] ^ 1);
    write_text_file(game_file("data/big.pak"), damaged);
    EXPECT_EQ(verify_files(w), "Verification complete: 1 file repaired (0 missing, 1 damaged).");
    EXPECT_EQ(file_bytes(game_file("data/big.pak")), pack11);
    EXPECT_LT(bytes_sent(nginx, "/release/vorlan-1.1.zip") - update_bytes, 1100000);
}

namespace {

// The manifest `current` names, with `next`'s release as its next_release and these times.
QByteArray with_next_release(const QByteArray& current, const QByteArray& next, const QString& preload_after,
                             const QString& activate_at)
{
    nlohmann::ordered_json manifest = nlohmann::ordered_json::parse(current.toStdString());
    const nlohmann::ordered_json other = nlohmann::ordered_json::parse(next.toStdString());
    nlohmann::ordered_json release = nlohmann::ordered_json::object();
    for (const char* key : {"version", "update_url", "update_checksum_sha256", "update_size_bytes", "update_index_url",
                            "update_index_checksum"})
        release[key] = other.at(key);
    release["preload_after"] = preload_after.toStdString();
    release["activate_at"] = activate_at.toStdString();
    manifest["next_release"] = release;
    return QByteArray::fromStdString(manifest.dump(2));
}

const std::map<QString, QByteArray> kRelease11 = release_of({"played.txt"}, {
    {"data/levels.txt", "level one\nlevel two\n"},
    {"data/old.txt", "only in 1.0\n"},
    {"data/new.txt", "new in 1.1\n"},
});

}  // namespace

// The next release comes down while the current one stays playable; the update to it then fetches
// nothing of the archive, and the staging goes once the release is installed.
TEST_F(InstallFlowTest, TheNextReleasePreloadsWhilePlayStaysOpenAndTheUpdateTakesIt)
{
    publish("1.0", kRelease10, true);
    const QString manifest_path = QDir(nginx.root_dir()).filePath("release/launcher_version.json");
    const QByteArray manifest10 = read_text_file(manifest_path).toUtf8();
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    ASSERT_TRUE(click_and_wait_for("Already Updated"));

    publish("1.1", kRelease11, true);
    const QByteArray manifest11 = read_text_file(manifest_path).toUtf8();
    write_text_file(manifest_path, with_next_release(manifest10, manifest11, "2020-01-01T00:00:00Z", "2099-01-01T10:00:00Z"));
    w.reset_and_recheck();
    ASSERT_TRUE(wait_for_check());
    QStringList preload_lines;
    ASSERT_TRUE(wait_until(
        [&] {
            QLabel* label = GameLauncherTestAccess::preload_label(w);
            const QString line = label->isHidden() ? QString() : label->text();
            if (preload_lines.isEmpty() || preload_lines.last() != line)
                preload_lines << line;
            // Play stays open throughout.
            EXPECT_EQ(parts(w).action_button->text(), "Already Updated");
            EXPECT_TRUE(cards()[0]->is_play_enabled());
            return line == "1.1 is ready";
        },
        20000))
        << preload_lines.join(" | ").toStdString();
    EXPECT_TRUE(preload_lines.first().startsWith("Pre-loading 1.1: ")) << preload_lines.join(" | ").toStdString();
    EXPECT_TRUE(GameLauncherTestAccess::preload_label(w)->toolTip().startsWith("Version 1.1 goes live on "));
    EXPECT_EQ(parts(w).status_label->text(), "Game is up to date (Version 1.0)");
    EXPECT_EQ(read_text_file(game_file("version.txt")), "1.0");
    EXPECT_EQ(read_text_file(game_file("data/levels.txt")), "level one\n");
    const QString log = log_text();
    EXPECT_TRUE(log.contains("Pre-loading Version 1.1"));
    EXPECT_TRUE(log.contains("Pre-load complete: Version 1.1"));
    // At the next check the staged release is ready as it stands: nothing is fetched or read again.
    {
        LogCapture again;
        w.reset_and_recheck();
        ASSERT_TRUE(wait_for_check());
        EXPECT_EQ(GameLauncherTestAccess::preload_label(w)->text(), "1.1 is ready");
        EXPECT_FALSE(GameLauncherTestAccess::preload_label(w)->isHidden());
        EXPECT_FALSE(again.text().contains("Pre-loading Version 1.1"));
    }

    // 1.1 goes live.
    const int archive_requests = nginx.requests_for("/release/vorlan-1.1.zip").size();
    write_text_file(manifest_path, manifest11);
    w.reset_and_recheck();
    ASSERT_TRUE(wait_for_check());
    ASSERT_EQ(parts(w).action_button->text(), "Update to 1.1");
    ASSERT_TRUE(click_and_wait_for("Already Updated"));
    EXPECT_EQ(nginx.requests_for("/release/vorlan-1.1.zip").size(), archive_requests);
    EXPECT_EQ(read_text_file(game_file("version.txt")), "1.1");
    for (const auto& [name, content] : kRelease11) {
        QFile file(game_file(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_TRUE(file.readAll() == content) << name.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(game_file(".vorlan-preload")));
    EXPECT_TRUE(GameLauncherTestAccess::preload_label(w)->isHidden());
    EXPECT_TRUE(boxes.seen().empty());
}

// Before its day the next release is only named in the log, and nothing is fetched.
TEST_F(InstallFlowTest, ANextReleaseNotYetDueIsNotFetched)
{
    publish("1.0", kRelease10, true);
    const QString manifest_path = QDir(nginx.root_dir()).filePath("release/launcher_version.json");
    const QByteArray manifest10 = read_text_file(manifest_path).toUtf8();
    publish("1.1", kRelease11, true);
    const QByteArray manifest11 = read_text_file(manifest_path).toUtf8();
    write_text_file(manifest_path, manifest10);
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    ASSERT_TRUE(click_and_wait_for("Already Updated"));

    write_text_file(manifest_path, with_next_release(manifest10, manifest11, "2099-01-01T00:00:00Z", "2099-01-02T00:00:00Z"));
    w.reset_and_recheck();
    ASSERT_TRUE(wait_for_check());
    QTest::qWait(500);
    EXPECT_TRUE(GameLauncherTestAccess::preload_label(w)->isHidden());
    EXPECT_TRUE(log_text().contains("Version 1.1 is pre-loaded from 2099-01-01T00:00:00Z"));
    EXPECT_TRUE(nginx.requests_for("/release/vorlan-1.1.zip.index.json").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(game_file(".vorlan-preload")));
}

// Playing pauses the pre-load: the game gets the line. The next start goes on from what was staged.
TEST_F(InstallFlowTest, PlayPausesThePreloadAndTheNextStartFinishesIt)
{
    publish("1.0", kRelease10, true);
    const QString manifest_path = QDir(nginx.root_dir()).filePath("release/launcher_version.json");
    const QByteArray manifest10 = read_text_file(manifest_path).toUtf8();
    std::map<QString, QByteArray> release11 = kRelease11;
    release11["data/textures.pak"] = zip_fixture::noise(6 << 20, 21);
    publish("1.1", release11, true);
    const QByteArray manifest11 = read_text_file(manifest_path).toUtf8();
    write_text_file(manifest_path, manifest10);
    GameLauncher& w = make_window();
    w.show();
    ASSERT_TRUE(wait_for_check());
    ASSERT_TRUE(click_and_wait_for("Already Updated"));

    // 1 MB/s: the pre-load of the 6 MiB file takes seconds.
    write_text_file(QDir(home.settings_dir()).filePath("download_limit.txt"), "1");
    write_text_file(manifest_path, with_next_release(manifest10, manifest11, "2020-01-01T00:00:00Z", "2099-01-01T10:00:00Z"));
    GameLauncher& again = make_window();
    again.show();
    ASSERT_TRUE(wait_for_check());
    ASSERT_TRUE(wait_until([&] { return GameLauncherTestAccess::preload_label(again)->text().startsWith("Pre-loading 1.1: "); },
                           20000));
    ASSERT_EQ(cards().size(), 1);
    cards()[0]->play_button_widget()->click();
    EXPECT_TRUE(again.isHidden());
    ASSERT_TRUE(wait_until([&] { return !parts(again).game_process; }, 15000));
    EXPECT_TRUE(log_text().contains("Pre-load of Version 1.1 paused"));
    EXPECT_FALSE(log_text().contains("Pre-load complete"));
    ASSERT_TRUE(PreloadStaging(home.default_game_dir()).staged());
    EXPECT_FALSE(PreloadStaging(home.default_game_dir()).staged()->ready);

    QFile::remove(QDir(home.settings_dir()).filePath("download_limit.txt"));
    GameLauncher& third = make_window();
    ASSERT_TRUE(wait_for_check());
    ASSERT_TRUE(wait_until([&] { return GameLauncherTestAccess::preload_label(third)->text() == "1.1 is ready"; }, 20000));
    QFile staged(QDir(PreloadStaging(home.default_game_dir()).files_dir()).filePath("data/textures.pak"));
    ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
    EXPECT_TRUE(staged.readAll() == release11["data/textures.pak"]);
}
