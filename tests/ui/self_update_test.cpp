// The outdated launcher's "Download Now" through the real window: a verified installer is started, anything else is not.
#include "platform/platform.h"
#include "release/release_signature.h"
#include "settings/app_config.h"
#include "support/https_server.h"
#include "support/signed_release.h"
#include "support/url_catcher.h"
#include "support/window_fixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include <nlohmann/json.hpp>

namespace {

// Clicks the outdated launcher's download button in a real window and watches what follows, with a
// local HTTPS server supplying the manifest, its signature and a shell script as the installer.
// The constructor points the environment at that server before it loads the config. Each test then
// builds a manifest and passes it to outdated_window(), which registers the replies before the
// window opens. The outcome is read from the marker file the script writes, the caught URLs, the
// server's request count, the banner and the log.
class SelfUpdateTest : public WindowTest {
protected:
    SelfUpdateTest()
    {
        home.env().set("VORLAN_MANIFEST_URL", server.url("/launcher_version.json"));
        home.env().set("VORLAN_CA_BUNDLE", server.ca_bundle_path());
        init_app_config();
        // This name has to equal the key that manifest() writes under launcher_installers, or the
        // manifest would hold no entry for this platform.
        APP_CONFIG["launcher_installer_platform"] = "test-platform";
        marker = QDir(home.path()).filePath("installer-ran.txt");
        // The stand-in installer writes down the arguments it was started with.
        installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker.toUtf8() + "'\n";
        server.route("/setup", Reply::ok(installer));
    }

    // The digest is taken from digest_of, while the size and the served bytes come from installer.
    // Passing installer gives a matching entry; passing other bytes gives a well-formed entry
    // whose digest alone is wrong.
    nlohmann::ordered_json manifest(bool with_entry, const QByteArray& digest_of)
    {
        nlohmann::ordered_json m;
        m["version"] = "2.0";
        m["launcher_version"] = "1.0.2";
        m["launcher_update_url"] = "https://downloads.vorlan.example/launcher";
        stamp_case(m, server.url("/launcher_version.json"));
        if (with_entry) {
            const QByteArray digest = QCryptographicHash::hash(digest_of, QCryptographicHash::Sha256).toHex();
            m["launcher_installers"]["test-platform"] = {{"url", server.url("/setup").toStdString()},
                                                         {"sha256", digest.toStdString()},
                                                         {"size", installer.size()}};
        }
        return m;
    }

    // Serves the manifest, signed with a configured key when `signed_release`, and opens the window on it.
    GameLauncher& outdated_window(const nlohmann::ordered_json& m, bool signed_release)
    {
        // Dumped once and used for both the reply and the signature, because a signature covers
        // exact bytes and a dump with other spacing would not match it.
        const QByteArray bytes = QByteArray::fromStdString(m.dump(2));
        server.route("/launcher_version.json", Reply::json(200, bytes));
        if (signed_release) {
            APP_CONFIG["release_keys"] = keys.setting();
            server.route("/launcher_version.json.sig", Reply::ok(keys.trusted.signature_file(bytes), "text/plain"));
        }
        GameLauncher& w = make_window();
        // The manifest arrives asynchronously, so the tests may click only after this log line. It
        // is an EXPECT because ASSERT macros cannot be used in a function that returns a value.
        EXPECT_TRUE(wait_until([&] { return log_text().contains("Launcher update required, skipping"); }));
        return w;
    }

    QPushButton* download_button(GameLauncher& w)
    {
        return parts(w).launcher_update_widget->findChild<QPushButton*>("launcherDownloadButton");
    }

    QString banner_text(GameLauncher& w)
    {
        return parts(w).launcher_update_widget->findChild<QLabel*>("updateTextLabel")->text();
    }

    HttpsServer server;
    SigningKeys keys;
    QString marker;
    QByteArray installer;
};

}  // namespace

TEST_F(SelfUpdateTest, VerifiedManifestWithAnEntryDownloadsAndStartsTheInstallerThenCloses)
{
    if (platform::is_windows)
        GTEST_SKIP() << "the stand-in installer is a shell script; scripts/check-windows-self-update runs the real one";
    GameLauncher& w = outdated_window(manifest(true, installer), true);
    UrlCatcher catcher;
    download_button(w)->click();
    // The shell creates the marker before printf fills it, so waiting for existence alone could
    // read an empty file.
    ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(marker) && !read_text_file(marker).isEmpty(); }));
    // The script prints one argument per line: for process 4321 the file holds "/S", then
    // "/WAITPID=4321".
    EXPECT_EQ(read_text_file(marker), QString("/S\n/WAITPID=%1\n").arg(QCoreApplication::applicationPid()));
    EXPECT_TRUE(catcher.opened.isEmpty());
    EXPECT_TRUE(log_text().contains("Started the launcher installer "));
    // Downloaded into the settings folder, never the game directory.
    EXPECT_TRUE(QFileInfo::exists(QDir(launcher_update_dir()).filePath("vorlan-launcher-setup")));
    EXPECT_FALSE(QFileInfo::exists(QDir(home.default_game_dir()).filePath("vorlan-launcher-setup")));
}

TEST_F(SelfUpdateTest, WithoutAVerifiedEntryTheDownloadPageOpensAsBefore)
{
    struct Case {
        const char* label;
        bool with_entry;
        bool signed_release;
    };
    // Each case lacks one of the two conditions, the signature or the entry, and either lack must
    // lead to the page.
    for (const Case& c : {Case{"unsigned manifest naming an installer", true, false},
                          Case{"signed manifest naming none", false, true}}) {
        // outdated_window() sets the key for signed cases but does not clear it, so it is cleared
        // here to keep the cases independent of their order.
        APP_CONFIG["release_keys"] = QString();
        GameLauncher& w = outdated_window(manifest(c.with_entry, installer), c.signed_release);
        UrlCatcher catcher;
        download_button(w)->click();
        ASSERT_EQ(catcher.opened.size(), 1) << c.label;
        EXPECT_EQ(catcher.opened[0].toString(), "https://downloads.vorlan.example/launcher") << c.label;
        EXPECT_EQ(server.request_count("/setup"), 0) << c.label;
        window.reset();
    }
}

TEST_F(SelfUpdateTest, InstallerThatDoesNotMatchIsRefusedAndTheLauncherStaysAsItWas)
{
    // The served script and the size are unchanged, so the refusal has to come from the digest.
    GameLauncher& w = outdated_window(manifest(true, installer + "changed"), true);
    download_button(w)->click();
    ASSERT_TRUE(wait_until([&] { return banner_text(w).startsWith("Launcher update failed: "); }));
    EXPECT_TRUE(download_button(w)->isEnabled());
    EXPECT_TRUE(log_text().contains("Launcher update failed - Type: Verification Error"));
    EXPECT_FALSE(QFileInfo::exists(marker));
    // Hidden files are listed too, so a leftover partial download with a dotted name would also be
    // noticed.
    EXPECT_TRUE(QDir(launcher_update_dir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(parts(w).launcher_is_outdated);
    EXPECT_EQ(parts(w).action_button->text(), "Update Launcher");
}
