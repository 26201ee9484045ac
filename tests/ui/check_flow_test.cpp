// The update check against a local HTTPS server, driven through the real window: action states,
// status line, server row, play cards, images, the outdated launcher, and starting the game.
#include "platform/platform.h"
#include "settings/app_config.h"
#include "settings/app_state.h"
#include "release/accepted_releases.h"
#include "support/https_server.h"
#include "support/signed_release.h"
#include "support/url_catcher.h"
#include "support/window_fixture.h"
#include "ui/widgets.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>

#include <nlohmann/json.hpp>

namespace {

// Fixture for driving the real window against an HttpsServer that lives for one test. A test
// routes a manifest, usually writes an installed version, builds the window and waits for the
// check to settle; only then does it read widgets, log text and server request counts. Routes can
// be replaced between checks, so one window can meet a good release first and a failure next.
// Dropping the window and building another stands for a new start of the launcher over the same
// folders on disk.
class CheckFlowTest : public WindowTest {
protected:
    CheckFlowTest()
    {
        // The environment is set before init_app_config() so that whatever the configuration takes
        // from it already names the local server and its certificate bundle.
        home.env().set("VORLAN_MANIFEST_URL", server.url("/launcher_version.json"));
        home.env().set("VORLAN_CA_BUNDLE", server.ca_bundle_path());
        init_app_config();
        server.route("/img/bg.png", Reply::ok(png_bytes(Qt::darkBlue, 300, 300), "image/png"));
        server.route("/img/icon.png", Reply::ok(png_bytes(Qt::yellow, 32, 32), "image/png"));
        // These paths must stay in step with manifest(), which builds its card image URLs from the
        // lower-case server names.
        for (const char* name : {"s1", "s2", "s3"})
            server.route(QString("/img/%1.png").arg(name), Reply::ok(png_bytes(Qt::darkGreen), "image/png"));
    }

    // Builds a complete manifest whose URLs all point at this test's server. Passing nullptr
    // leaves the version key out altogether. There is no launcher_version key, so a test that
    // wants the outdated launcher has to add one. Callers edit the returned value before handing
    // it to serve().
    nlohmann::ordered_json manifest(const char* version = "2.0")
    {
        nlohmann::ordered_json m;
        if (version)
            m["version"] = version;
        m["update_url"] = server.url("/files/game.zip").toStdString();
        m["servers"] = nlohmann::ordered_json::array();
        for (const char* name : {"S1", "S2", "S3"}) {
            // The lower-case name ties the entries together: "S1" becomes the program "bin/s1" and
            // the image "/img/s1.png", the latter being a route from the constructor.
            const std::string lower = QString(name).toLower().toStdString();
            m["servers"].push_back({{"name", name},
                                    {"exe", game_program_name("bin/" + QString::fromStdString(lower)).toStdString()},
                                    {"image_url", server.url(QString("/img/%1.png").arg(lower.c_str())).toStdString()}});
        }
        m["background_url"] = server.url("/img/bg.png").toStdString();
        m["icon"] = server.url("/img/icon.png").toStdString();
        return m;
    }

    // May be called again while a window is open; the next check then receives the new manifest.
    // The text is dumped without a signature, so tests with release keys set their routes by hand.
    void serve(const nlohmann::ordered_json& m)
    {
        server.route("/launcher_version.json", Reply::json(200, QByteArray::fromStdString(m.dump())));
    }

    // Writes only version.txt, which is enough for the launcher to treat a version as installed.
    // No program is created, so a test that really starts a game must write one as well.
    void install(const QString& version)
    {
        write_text_file(QDir(home.default_game_dir()).filePath("version.txt"), version.toUtf8());
    }

    QStringList card_names() const
    {
        QStringList names;
        for (GameCardWidget* card : cards())
            names << card->card_server_name();
        return names;
    }

    // An empty row gives false for either argument. Without that last check, a window that built
    // no cards would pass both all_cards_enabled(true) and all_cards_enabled(false).
    bool all_cards_enabled(bool enabled) const
    {
        for (GameCardWidget* card : cards())
            if (card->is_play_enabled() != enabled)
                return false;
        return !cards().isEmpty();
    }

    HttpsServer server;
};

}  // namespace

// The manifest lists S1, S2, S3 and the row reads S3, S2, S1. Other tests depend on this:
// cards().last() is the first server of the manifest.
TEST_F(CheckFlowTest, UpToDateEnablesCardsInReverseManifestOrder)
{
    serve(manifest("2.0"));
    install("2.0");
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    EXPECT_EQ(parts(w).action_button->text(), "Already Updated");
    EXPECT_FALSE(parts(w).action_button->isEnabled());
    EXPECT_EQ(parts(w).status_label->text(), "Game is up to date (Version 2.0)");
    EXPECT_TRUE(parts(w).change_dir_button->isEnabled());
    EXPECT_EQ(card_names(), (QStringList{"S3", "S2", "S1"}));
    EXPECT_TRUE(all_cards_enabled(true));
    EXPECT_FALSE(parts(w).container->background_pixmap().isNull());
    EXPECT_FALSE(w.windowIcon().isNull());
    EXPECT_EQ(parts(w).latest_update_info.version.value_or(""), "2.0");

    // The UI thread handled the emissions in order: cards, background, icon, then the verdict.
    const QString log = log_text();
    // The cards are created disabled and stay so while the button still reads 'Checking...'.
    // Enabling waits for the verdict, which is why its line is expected last.
    const int cards_at = log.indexOf("Play cards explicitly set to Disabled");
    const int filled_at = log.indexOf("Play cards disabled because launcher is busy or in an error state. Action button state: 'Checking...'.");
    // Only the start of the file name is matched, because the rest depends on the image URL and
    // thus on the port of this run. The log uses native separators, so the expected path is
    // converted too.
    const int background_at =
        log.indexOf("to " + QDir::toNativeSeparators(QDir(home.default_game_dir()).filePath("launcher_cache/images/background_")));
    const int icon_at = log.indexOf("Setting new application icon from: ");
    const int enabled_at = log.indexOf("Updating play card states: Enabling. Reason: Play cards enabled. Action button state: 'Already Updated'.");
    EXPECT_LT(cards_at, filled_at);
    EXPECT_LT(filled_at, background_at);
    EXPECT_LT(background_at, icon_at);
    EXPECT_LT(icon_at, enabled_at);
    // indexOf() gives -1 for a line that was not logged. With cards_at at least 0, the strict
    // chain above pushes each later index above 0, so this single check proves that all five lines
    // are present as well as ordered.
    EXPECT_GE(cards_at, 0);
}

// One window goes through three checks: 2.0 installed against 2.1, nothing installed against 2.1,
// and nothing installed against "0". The cards stay disabled throughout, because play is not
// offered while the installed game is absent or behind.
TEST_F(CheckFlowTest, NewerVersionOrNothingInstalledOffersTheUpdate)
{
    serve(manifest("2.1"));
    install("2.0");
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    EXPECT_EQ(parts(w).action_button->text(), "Update to 2.1");
    EXPECT_TRUE(parts(w).action_button->isEnabled());
    EXPECT_EQ(parts(w).status_label->text(), "New update available: Version 2.1");
    EXPECT_TRUE(all_cards_enabled(false));

    // The server still offers 2.1; only the folder changes. The recheck has to read version.txt
    // again, and without it the button no longer names a version.
    QFile::remove(QDir(home.default_game_dir()).filePath("version.txt"));
    w.reset_and_recheck();
    ASSERT_TRUE(wait_for_check());
    EXPECT_EQ(parts(w).action_button->text(), "DOWNLOAD GAME");
    EXPECT_TRUE(parts(w).action_button->isEnabled());
    EXPECT_TRUE(all_cards_enabled(false));

    // A release named "0" is no match for a folder that holds none: it is offered, never "Already Updated".
    serve(manifest("0"));
    w.reset_and_recheck();
    ASSERT_TRUE(wait_for_check());
    EXPECT_EQ(parts(w).action_button->text(), "DOWNLOAD GAME");
    EXPECT_TRUE(parts(w).action_button->isEnabled());
    EXPECT_TRUE(all_cards_enabled(false));
}

TEST_F(CheckFlowTest, NetworkFailureGivesTheOfflineStates)
{
    // The body is a valid manifest with a higher version on purpose. If the status code were
    // ignored, the button would offer 9.9 instead of going offline.
    server.route("/launcher_version.json", Reply::json(503, "{\"version\": \"9.9\"}"));
    install("2.0");
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    EXPECT_EQ(parts(w).action_button->text(), "Play (Offline)");
    EXPECT_TRUE(parts(w).action_button->isEnabled());
    EXPECT_TRUE(parts(w).status_label->text().startsWith("Error: "));
    EXPECT_TRUE(parts(w).status_label->text().contains("503"));
    EXPECT_TRUE(parts(w).status_label->text().endsWith(" (Offline Mode?)"));
    // The one remaining item is the stretch, so there are no cards. This folder has never had an
    // accepted release whose servers could be shown in their place.
    EXPECT_EQ(parts(w).server_buttons_layout->count(), 1);
    EXPECT_TRUE(log_text().contains("Update check failed - Type: Network Error, Message: "));
    parts(w).action_button->click();  // "Play (Offline)" does nothing
    EXPECT_FALSE(parts(w).is_updating);

    // Offline play depends on an installed version. Once version.txt is gone, the same 503 leaves
    // a disabled button.
    QFile::remove(QDir(home.default_game_dir()).filePath("version.txt"));
    w.reset_and_recheck();
    ASSERT_TRUE(wait_for_check());
    EXPECT_EQ(parts(w).action_button->text(), "Error / Offline");
    EXPECT_FALSE(parts(w).action_button->isEnabled());
}

// A launcher built with release keys (set here in the running test, as no shipped build can):
// a refused release leaves an installed game playable offline and downloads nothing.
TEST_F(CheckFlowTest, RefusedSignatureGivesTheOfflineStatesAndAcceptedOneIsRecorded)
{
    SigningKeys keys;
    // Set after the fixture's init_app_config() and before the window exists, so the very first
    // check already demands a signature.
    APP_CONFIG["release_keys"] = keys.setting();
    nlohmann::ordered_json m = manifest("9.9");
    // The manifest is stamped before it is dumped, because the signature covers exact bytes. The
    // same QByteArray is both served and signed; calling serve() here would dump without
    // indentation and produce bytes that match neither signature.
    stamp_case(m, server.url("/launcher_version.json"));
    const QByteArray bytes = QByteArray::fromStdString(m.dump(2));
    server.route("/launcher_version.json", Reply::json(200, bytes));
    server.route("/launcher_version.json.sig", Reply::ok(keys.stranger.signature_file(bytes), "text/plain"));
    install("2.0");
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    EXPECT_EQ(parts(w).action_button->text(), "Play (Offline)");
    EXPECT_EQ(parts(w).status_label->text(),
              "Error: The release is signed with a key this launcher does not trust. (Offline Mode?)");
    EXPECT_EQ(parts(w).server_buttons_layout->count(), 1);
    EXPECT_TRUE(log_text().contains("Update check failed - Type: Signature Error, Message: "));
    // A refusal has to come before any side effect: no image named by the manifest is requested,
    // and no accepted release is written to disk.
    EXPECT_TRUE(server.requests("/img/bg.png").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(accepted_releases_file()));

    // Only the signature route changes. The manifest bytes are the ones refused a moment ago, so
    // the different outcome can come from nothing but the signing key.
    server.route("/launcher_version.json.sig", Reply::ok(keys.trusted.signature_file(bytes), "text/plain"));
    w.reset_and_recheck();
    ASSERT_TRUE(wait_for_check());
    EXPECT_EQ(parts(w).action_button->text(), "Update to 9.9");
    EXPECT_EQ(card_names(), (QStringList{"S3", "S2", "S1"}));
    // Acceptance leaves a record under the configured server URL, and its time is the signed one
    // from the manifest, not the moment of the check.
    EXPECT_EQ(release::newest_accepted(accepted_releases_file(), config_text("server_url"), QDateTime::currentDateTimeUtc()),
              signed_case_time());
}

// Here the window has accepted a manifest before the failure, in contrast to a first check that
// fails. The 404 therefore changes neither button nor status line: the earlier verdict stands and
// the text does not become "Play (Offline)".
TEST_F(CheckFlowTest, FailedRecheckFallsBackToTheEarlierRecord)
{
    serve(manifest("2.0"));
    install("2.0");
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    ASSERT_EQ(parts(w).action_button->text(), "Already Updated");

    server.route("/launcher_version.json", Reply::json(404, "{}"));
    w.reset_and_recheck();
    ASSERT_TRUE(wait_for_check());
    EXPECT_EQ(parts(w).action_button->text(), "Already Updated");
    EXPECT_EQ(parts(w).status_label->text(), "Game is up to date (Version 2.0)");
    // The cards of the installed release, recorded when the first check found it current.
    EXPECT_EQ(card_names(), (QStringList{"S3", "S2", "S1"}));
    EXPECT_TRUE(all_cards_enabled(true));
}

// Whatever keeps a manifest from being accepted (the host down, a broken body, a refused signature), an
// installed game keeps the cards of the last release the launcher accepted for it, with their images
// from the cache, and they allow play; nothing of a refused manifest shows.
TEST_F(CheckFlowTest, NoAcceptedManifestShowsTheInstalledReleasesOwnCards)
{
    serve(manifest("2.0"));
    install("2.0");
    // This first start does the preparation: it accepts 2.0, writes version.servers.json beside
    // version.txt and fills the image cache that the later starts live on.
    make_window();
    ASSERT_TRUE(wait_for_check());
    ASSERT_EQ(card_names(), (QStringList{"S3", "S2", "S1"}));
    const QString record = QDir(home.default_game_dir()).filePath("version.servers.json");
    ASSERT_TRUE(QFileInfo(record).isFile());
    const int image_requests = server.requests("/img/s1.png").size();
    // Destroying the window discards what it held in memory, so the starts below can get their
    // cards only from the record on disk.
    window.reset();

    SigningKeys keys;
    auto beta = manifest("2.1");
    // A single server with a name of its own makes a leak visible: if the refused manifest were
    // used, the row would read "Beta" instead of S3, S2, S1.
    beta["servers"] = nlohmann::ordered_json::array({{{"name", "Beta"}, {"exe", "bin/beta"}}});
    // Each row stops the check at a later step: the HTTP status, then parsing the JSON, then the
    // signature. No .sig route is set in this test, hence "not signed" rather than a key that is
    // not trusted.
    const struct {
        const char* label;
        Reply reply;
        bool with_keys;
        QString status;
    } outages[] = {
        {"host down", Reply::json(503, "{}"), false, "Error: HTTP 503 Service Unavailable (Offline Mode?)"},
        {"broken manifest", Reply::json(200, "{\"version\": "), false, "Error: Invalid data format received. (Offline Mode?)"},
        {"refused manifest", Reply::json(200, QByteArray::fromStdString(beta.dump())), true,
         "Error: The release is not signed. (Offline Mode?)"},
    };
    for (const auto& outage : outages) {
        server.route("/launcher_version.json", outage.reply);
        // Assigned on every turn, so that no row inherits the keys of the one before it.
        APP_CONFIG["release_keys"] = outage.with_keys ? keys.setting() : QString();
        GameLauncher& w = make_window();
        ASSERT_TRUE(wait_for_check()) << outage.label;
        EXPECT_EQ(parts(w).status_label->text(), outage.status) << outage.label;
        EXPECT_EQ(parts(w).action_button->text(), "Play (Offline)") << outage.label;
        EXPECT_EQ(card_names(), (QStringList{"S3", "S2", "S1"})) << outage.label;
        EXPECT_TRUE(all_cards_enabled(true)) << outage.label;
        // The card may hold a path with backslashes, so it is normalised before the comparison.
        // The first card is S3 because the row is reversed.
        EXPECT_TRUE(QDir::fromNativeSeparators(cards().first()->card_exe_path()).endsWith(game_program_name("bin/s3")))
            << outage.label;
        window.reset();
    }
    // Offline, nothing was fetched for the cards: the images came from the cache.
    EXPECT_EQ(server.requests("/img/s1.png").size(), image_requests);
}

// The record belongs to one installed version: cards of another release never point into this one.
TEST_F(CheckFlowTest, RecordedServersOfAnotherVersionAreNotShown)
{
    serve(manifest("2.0"));
    install("2.0");
    make_window();
    ASSERT_TRUE(wait_for_check());
    ASSERT_EQ(cards().size(), 3);
    window.reset();

    // Only version.txt is rewritten. The record from the first start stays in the folder and still
    // says 2.0, and this mismatch is what has to keep its cards hidden.
    install("1.9");
    server.route("/launcher_version.json", Reply::json(503, "{}"));
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    // Discarding the record does not touch the offline state: 1.9 is installed, so the button is
    // the usual one, only without cards below it.
    EXPECT_EQ(parts(w).action_button->text(), "Play (Offline)");
    EXPECT_TRUE(cards().isEmpty());
    EXPECT_TRUE(log_text().contains("they belong to version 2.0, not 1.9"));
}

// A manifest without a version cannot be compared, so the status line reports an error, yet its
// server list is still used. The cards are enabled because 2.0 is installed and the window has
// gone into its offline state.
TEST_F(CheckFlowTest, ManifestWithoutVersionStillFillsTheRow)
{
    serve(manifest(nullptr));
    install("2.0");
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    EXPECT_EQ(parts(w).status_label->text(), "Error: Version info missing from server response. (Offline Mode?)");
    EXPECT_EQ(parts(w).action_button->text(), "Play (Offline)");
    EXPECT_EQ(cards().size(), 3);
    EXPECT_TRUE(all_cards_enabled(true));
}

TEST_F(CheckFlowTest, ManifestWithoutServersShowsTheLabel)
{
    auto m = manifest("2.0");
    m.erase("servers");
    serve(m);
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    // Two items mean the label and the stretch. Where other tests expect a count of 1, the row
    // holds the stretch alone.
    ASSERT_EQ(parts(w).server_buttons_layout->count(), 2);
    auto* label = qobject_cast<QLabel*>(parts(w).server_buttons_layout->itemAt(0)->widget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "No servers available.");
    EXPECT_TRUE(log_text().contains("No servers available from data."));
    // The rule now sees more than the stretch, so it warns when it disables.
    EXPECT_TRUE(log_text().contains("Play cards were disabled. Reason: Play cards disabled because launcher is busy"));
}

// The local launcher is 1.0.1. Both 1.0.2 and 1.0.0 block it, so the rule is inequality, not
// "older than". The launcher check also comes before the game's: version 2.0 is installed and
// offered, which would otherwise give "Already Updated".
TEST_F(CheckFlowTest, OutdatedLauncherBlocksForNewerAndOlderVersions)
{
    for (const char* launcher_version : {"1.0.2", "1.0.0"}) {
        auto m = manifest("2.0");
        m["launcher_version"] = launcher_version;
        m["launcher_update_url"] = "https://downloads.vorlan.example/launcher";
        serve(m);
        install("2.0");
        GameLauncher& w = make_window();
        // The outdated path ends by logging that it skips the rest, so this line marks the point
        // from which the widgets can be read.
        ASSERT_TRUE(wait_until([&] { return log_text().contains("Launcher update required, skipping"); }));
        EXPECT_TRUE(parts(w).launcher_is_outdated);
        EXPECT_FALSE(parts(w).launcher_update_widget->isHidden()) << launcher_version;
        EXPECT_EQ(parts(w).action_button->text(), "Update Launcher");
        EXPECT_FALSE(parts(w).action_button->isEnabled());
        EXPECT_EQ(parts(w).status_label->text(), "A launcher update is required to continue.");
        // The manifest lists three servers, but none becomes a card while the launcher is
        // outdated. The background is still applied, as checked below.
        EXPECT_EQ(parts(w).server_buttons_layout->count(), 1);
        EXPECT_TRUE(parts(w).progress->isHidden());
        EXPECT_FALSE(parts(w).change_dir_button->isEnabled());
        EXPECT_FALSE(parts(w).container->background_pixmap().isNull());
        EXPECT_TRUE(log_text().contains(QString("Launcher is outdated. Local: 1.0.1, Server: %1. Showing update notification.").arg(launcher_version)));
        // Qt ignores click() on a disabled button, so no update may start from here.
        parts(w).action_button->click();
        EXPECT_FALSE(parts(w).is_updating);

        // The catcher has to exist before the page is opened, since it can only record requests
        // made during its lifetime.
        UrlCatcher catcher;
        w.open_launcher_download_page();
        ASSERT_EQ(catcher.opened.size(), 1);
        EXPECT_EQ(catcher.opened[0].toString(), "https://downloads.vorlan.example/launcher");
        window.reset();
    }
}

TEST_F(CheckFlowTest, OversizedImagesGiveThePlaceholderAndNoBackgroundAtEveryStart)
{
    // The header claims 20000 x 20000 pixels, and the refusal quotes that size. The claim alone
    // must be enough to reject the image, before memory for its pixels is needed.
    server.route("/img/huge.png", Reply::ok(png_header(20000, 20000), "image/png"));
    nlohmann::ordered_json m = manifest("2.0");
    const std::string huge = server.url("/img/huge.png").toStdString();
    m["servers"][0]["image_url"] = huge;
    m["background_url"] = huge;
    m["icon"] = huge;
    serve(m);
    // The second start finds all three in the cache and must refuse them as quickly.
    for (int start = 1; start <= 2; ++start) {
        GameLauncher& w = make_window();
        ASSERT_TRUE(wait_for_check()) << start;
        // Keyed by server name, so the order of the row does not matter, while a card that is
        // absent still shows as a difference.
        QMap<QString, QSize> sizes;
        for (GameCardWidget* card : cards())
            sizes[card->card_server_name()] = card->findChild<RoundedImageLabel*>("cardImage")->source_pixmap().size();
        // Only S1 points at the huge image and falls back to the 150 x 200 placeholder. S2 and S3
        // keep their own pictures, so one bad image does not affect its neighbours.
        EXPECT_EQ(sizes, (QMap<QString, QSize>{{"S1", {150, 200}}, {"S2", {60, 80}}, {"S3", {60, 80}}})) << start;
        EXPECT_TRUE(parts(w).container->background_pixmap().isNull()) << start;
        EXPECT_TRUE(log_text().contains("Failed to create a valid QIcon from downloaded file")) << start;
        // One refusal each for card, background and icon. The number is 3 at the second start as
        // well, not 6, so the log text covers the current start only.
        EXPECT_EQ(log_text().count("20000 x 20000 pixels is beyond 4096 x 4096"), 3) << start;
    }
    // One URL, three requests: each use has its own cache entry. The second start adds none,
    // because a file is kept even when decoding it is refused.
    EXPECT_EQ(server.request_count("/img/huge.png"), 3) << "card, background and icon once each, then cached";
}

// What a tool tip shows: a text that looks like markup is laid out as rich text.
QString shown_tool_tip(const QString& tip)
{
    if (!Qt::mightBeRichText(tip))
        return tip;
    // An unescaped "<b>Games</b>" would come out of the document as "Games". Only a properly
    // escaped path returns to its full text, so comparing with the real folder name detects a tool
    // tip that was not escaped.
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

TEST_F(CheckFlowTest, OutsideTextIsShownAsPlainTextEverywhere)
{
    const QString hostile = "<font color=red size=7>HACKED</font>";
    // Joins the text and the markup flag into one string, so a single comparison covers both and a
    // failure prints both.
    const QString shown = "%1 [markup: %2]";
    // Each case provokes one surface and returns what it shows and whether Qt would render markup.
    struct Case {
        const char* name;
        std::function<QStringList()> provoke;
        QStringList expected;
    };
    // The label's format alone does not settle the matter: with automatic detection, Qt decides
    // from the text, so both go into the check.
    const auto label = [&](QLabel* l) { return shown.arg(l->text()).arg(renders_as_markup(l->textFormat(), l->text())); };
    const auto box = [&] {
        // Takes the newest box. The list must not be empty here, so a case may call this only
        // after its action has raised a message.
        const SeenMessageBox& b = boxes.seen().back();
        return shown.arg(b.text).arg(b.shows_markup);
    };
    // Windows takes no '<' or '>' in a name; an entity there shows as "&" when rendered as markup.
    const QString odd_dir = QDir(home.path()).filePath(platform::is_windows ? "Games &amp; Co" : "<b>Games</b>");
    // The cases share one fixture and run in this order. Routes and files stay behind: the third
    // case must serve a manifest again after the 503 of the second, and the install of the fourth
    // remains. The last case moves the game directory, which would affect any case placed after
    // it.
    const QList<Case> cases = {
        {"server version in the status line",
         [&] {
             // The temporary byte array lives until the end of the full expression, so the pointer
             // stays valid while manifest() copies the text.
             serve(manifest(hostile.toUtf8().constData()));
             make_window();
             wait_for_check();
             return QStringList{label(parts(*window).status_label)};
         },
         {shown.arg("New update available: Version " + hostile).arg(false)}},
        {"reason phrase of a failed check in the status line",
         [&] {
             Reply banned = Reply::json(503, "{}");
             banned.reason = hostile.toUtf8();
             server.route("/launcher_version.json", banned);
             make_window();
             wait_for_check();
             return QStringList{label(parts(*window).status_label)};
         },
         {shown.arg("Error: HTTP 503 " + hostile + " (Offline Mode?)").arg(false)}},
        {"reason phrase of a failed download in the box and the status line",
         [&] {
             Reply banned = Reply::json(500, "{}");
             banned.reason = hostile.toUtf8();
             server.route("/files/game.zip", banned);
             serve(manifest("2.0"));
             make_window();
             wait_for_check();
             parts(*window).action_button->click();
             // The download fails after the click has returned. The new button text signals that
             // the failure has been handled, so the box and the status line can be read.
             wait_until([&] { return parts(*window).action_button->text() == QLatin1String("Retry Update"); });
             return QStringList{box(), label(parts(*window).status_label)};
         },
         {shown.arg("Update failed:\nHTTP 500 " + hostile).arg(false),
          shown.arg("Update Error: HTTP 500 " + hostile).arg(false)}},
        {"server name and executable path when play fails",
         [&] {
             auto m = manifest("2.0");
             // The closing tag contains a slash, so this name is also a path with a folder in it.
             // The expected text goes through toNativeSeparators() for that reason.
             m["servers"] = nlohmann::ordered_json::array({{{"name", hostile.toStdString()}, {"exe", "<i>x</i>.exe"}}});
             serve(m);
             install("2.0");
             make_window();
             wait_for_check();
             cards()[0]->play_button_widget()->click();
             return QStringList{box()};
         },
         {shown.arg("Game executable not found:\n" + QDir::toNativeSeparators(QDir(home.default_game_dir()).filePath("<i>x</i>.exe")))
              .arg(false)}},
        {"game directory in its line, its tool tip and the uninstall question",
         [&] {
             QDir().mkpath(odd_dir);
             // Written before make_window(), because the window takes its game directory from this
             // file when it starts.
             write_text_file(QDir(home.settings_dir()).filePath("game_path.txt"), odd_dir.toUtf8());
             make_window();
             wait_for_check();
             // The answer is set before the question is raised and put back afterwards. Answering
             // No keeps the folder, which is checked after the loop.
             boxes.set_answer(QMessageBox::No);
             window->handle_uninstall_client();
             boxes.set_answer(QMessageBox::NoButton);
             return QStringList{label(parts(*window).game_dir_label), shown_tool_tip(parts(*window).game_dir_label->toolTip()), box()};
         },
         {shown.arg(GameLauncher::truncate_path(odd_dir, 55)).arg(false), odd_dir,
          shown.arg("Are you sure you want to completely remove the game client?\n\nThis will delete all files in:\n" +
                    odd_dir + "\n\nThis action cannot be undone.")
              .arg(false)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.provoke(), c.expected) << c.name;
    EXPECT_TRUE(QFileInfo(odd_dir).isDir()) << "the uninstall question was answered No";
}

TEST_F(CheckFlowTest, DownloadPageOpensOnlyWebLinks)
{
    auto m = manifest("2.0");
    m["launcher_version"] = "1.0.2";
    m["launcher_update_url"] = "file:///etc/passwd";
    serve(m);
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_until([&] { return log_text().contains("Launcher update required, skipping"); }));
    UrlCatcher catcher;
    w.open_launcher_download_page();
    EXPECT_TRUE(catcher.opened.isEmpty());
    EXPECT_TRUE(log_text().contains("[ERROR   ] Refusing to open launcher download page that is not an http(s) link: file:///etc/passwd"));

    // Without the key: "/download" on the manifest's host.
    parts(w).accepted_release->launcher_update_url.reset();
    w.open_launcher_download_page();
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0].toString(), QString("https://127.0.0.1:%1/download").arg(server.port()));
}

TEST_F(CheckFlowTest, PlayStartsTheGameHidesAndClosesWhenItExits)
{
    serve(manifest("2.0"));
    install("2.0");
    const QString game = home.default_game_dir();
    // The program leaves started.txt behind as proof that it ran and ends with exit code 1, the
    // code expected in the log below. A non-zero code closes the launcher too.
    write_game_program(QDir(game).filePath(game_program_name("bin/s1")), {"started.txt", 1000, 1});
    const QString cache = QDir(game).filePath("VorlanClientLauncher/VorlanClient/cache");
    write_text_file(QDir(cache).filePath("old.bin"), "stale");

    GameLauncher& w = make_window();
    w.show();
    ASSERT_TRUE(wait_for_check());
    GameCardWidget* s1 = cards().last();
    ASSERT_EQ(s1->card_server_name(), "S1");
    s1->play_button_widget()->click();

    // Read straight after click(), with no waiting: by the time the handler returns, the stale
    // cache is deleted, the window is hidden and the process is held.
    EXPECT_FALSE(QFileInfo::exists(cache));
    EXPECT_TRUE(w.isHidden());
    EXPECT_EQ(parts(w).status_label->text(), "Launching S1...");
    ASSERT_TRUE(parts(w).game_process);
    EXPECT_TRUE(parts(w).process_monitor_timer->isActive());
    EXPECT_EQ(parts(w).process_monitor_timer->interval(), 2000);
    // The exit is noticed by the monitoring timer and not at the moment it happens, so this wait
    // gets a longer limit than the default.
    ASSERT_TRUE(wait_until([&] { return log_text().contains("Closing launcher."); }, 15000));
    EXPECT_TRUE(log_text().contains("Detected game process has terminated with exit code 1. Closing launcher."));
    // The program writes the folder it runs in. The result shows that it starts in the folder of
    // its executable, not in the game's root.
    EXPECT_EQ(read_text_file(QDir(game).filePath("bin/started.txt")).trimmed(), QDir(game).filePath("bin"));
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(parts(w).game_process);
}

TEST_F(CheckFlowTest, PlayRefusesMissingAndEscapingExecutables)
{
    // Links need a file system that follows them (not Windows without a privilege): those rows
    // run where QFile::link makes real links.
    const bool links = file_system_links_supported();
    auto m = manifest("2.0");
    m["servers"] = nlohmann::ordered_json::array({{{"name", "Gone"}, {"exe", "bin/missing.sh"}},
                                                  {{"name", "Escape"}, {"exe", "../outside.sh"}},
                                                  {{"name", "Absolute"}, {"exe", "/bin/sh"}}});
    if (links) {
        m["servers"].push_back({{"name", "Link"}, {"exe", "bin/link.sh"}});
        m["servers"].push_back({{"name", "Linked folder"}, {"exe", "linked/outside.sh"}});
    }
    serve(m);
    install("2.0");
    const QString game = home.default_game_dir();
    // The target outside really exists, so the refusals below come from where it lies and not from
    // a file that cannot be found.
    write_game_program(QDir(home.path()).filePath("outside.sh"), {});
    const QString outside_cache = QDir(home.path()).filePath("elsewhere/VorlanClient/cache/keep.bin");
    if (links) {
        // Links already in the game folder, each leading outside: the executable itself, a folder
        // on its way, and the launcher's cache folder whose contents are deleted before every start.
        QDir().mkpath(QDir(game).filePath("bin"));
        ASSERT_TRUE(QFile::link(QDir(home.path()).filePath("outside.sh"), QDir(game).filePath("bin/link.sh")));
        QFile::link(home.path(), QDir(game).filePath("linked"));
        write_text_file(outside_cache, "keep");
        // QFile::link() does not replace an existing folder, so the name is freed first. The cache
        // path then leads through the link to elsewhere/VorlanClient/cache, where keep.bin would
        // be lost if the cleaning followed it.
        QDir(QDir(game).filePath("VorlanClientLauncher")).removeRecursively();
        QFile::link(QDir(home.path()).filePath("elsewhere"), QDir(game).filePath("VorlanClientLauncher"));
    }
    GameLauncher& w = make_window();
    w.show();
    ASSERT_TRUE(wait_for_check());
    const QStringList expected_cards = links ? QStringList{"Linked folder", "Link", "Absolute", "Escape", "Gone"}
                                             : QStringList{"Absolute", "Escape", "Gone"};
    ASSERT_EQ(card_names(), expected_cards);

    // "Gone" is first in the manifest and therefore last in the row: index 4 of five cards, or 2
    // of three. It lies inside the game folder and gives "not found"; the cards at lower indexes
    // all lead outside.
    const int last = static_cast<int>(expected_cards.size()) - 1;
    cards()[last]->play_button_widget()->click();
    ASSERT_EQ(boxes.titles(), QStringList{"Error"});
    EXPECT_EQ(boxes.seen()[0].text,
              "Game executable not found:\n" + QDir::toNativeSeparators(QDir(home.default_game_dir()).filePath("bin/missing.sh")));
    EXPECT_TRUE(w.isVisible());

    for (int i = last - 1; i >= 0; --i) {
        cards()[i]->play_button_widget()->click();
        EXPECT_TRUE(boxes.seen().back().text.startsWith("Failed to start game:\nThe executable lies outside the game directory"))
            << cards()[i]->card_server_name().toStdString();
        EXPECT_EQ(parts(w).status_label->text(), QString("Error starting %1.").arg(cards()[i]->card_server_name()));
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(parts(w).game_process);
    }
    // Exactly one box for each click: a refused start reports once and does not go on to a second
    // error.
    EXPECT_EQ(boxes.seen().size(), static_cast<std::size_t>(expected_cards.size()));
    if (links) {
        EXPECT_EQ(read_text_file(outside_cache), "keep");
        EXPECT_TRUE(log_text().contains("Cache folder not removed: '" + QDir(game).filePath("VorlanClientLauncher") + "' is a link"));
    }
}

TEST_F(CheckFlowTest, PlayWhileUpdatingIsRefusedAsBusy)
{
    serve(manifest("2.0"));
    install("2.0");
    const QString cache = QDir(home.default_game_dir()).filePath("VorlanClientLauncher/VorlanClient/cache");
    write_text_file(QDir(cache).filePath("keep.bin"), "x");
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    // The flag is raised by hand, which avoids a real download, and lowered right after the click
    // so that the window does not end the test as if it were updating.
    parts(w).is_updating = true;
    cards().first()->play_button_widget()->click();
    parts(w).is_updating = false;
    ASSERT_EQ(boxes.titles(), QStringList{"Busy"});
    EXPECT_EQ(boxes.seen()[0].text, "Cannot start while an update is in progress.");
    // The busy check comes before everything else a start does. The cache is untouched, and
    // although no program was written for the card, the message is "Busy" and not "not found".
    EXPECT_TRUE(QFileInfo::exists(cache));
}
