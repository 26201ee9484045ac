// The installation flow's window states without a server: progress texts, the bar, errors and refusals.
#include "settings/app_config.h"
#include "settings/app_state.h"
#include "support/window_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>

#include <limits>

// Calls the window's progress, step and error handlers directly, or clicks its action button, and
// then reads the labels, bar, flags and message boxes that result. The fixture builds the window
// and waits for its start-up check before each test body, so that check's texts don't mix with the
// ones under test. Tests set their starting point by writing through parts(w), which reaches the
// window's own state, and the handlers are expected to change that same state.
class InstallStatesTest : public WindowTest {
protected:
    InstallStatesTest()
    {
        make_window();
        wait_for_check();
    }
};

TEST_F(InstallStatesTest, ProgressRecordsBecomeStatusBarAndButtonTexts)
{
    GameLauncher& w = *window;
    set_action_state(w, ActionState::Download);
    const double inf = std::numeric_limits<double>::infinity();
    // Speed is rounded to two decimals and the ETA drops its fraction: 125.7 s gives 2 * 60 + 5,
    // "2m 5s". Minutes don't roll over into hours, so 3725 s stays "62m 5s". An infinite ETA
    // leaves the parentheses empty. Minutes round down even below zero: -1.5 s is -60 + 58.5,
    // hence "-1m 58s".
    const struct {
        ProgressRecord record;
        const char* status;
        const char* action;
    } cases[] = {
        {{40, 12.345, 125.7}, "Downloading: 40% @ 12.35 Mbps (ETA: 2m 5s)", "Downloading 40%"},
        {{41, 0.5, 3725.0}, "Downloading: 41% @ 0.50 Mbps (ETA: 62m 5s)", "Downloading 41%"},
        {{42, 0.0, inf}, "Downloading: 42% @ 0.00 Mbps ()", "Downloading 42%"},
        {{105, 3.0, -1.5}, "Downloading: 105% @ 3.00 Mbps (ETA: -1m 58s)", "Downloading 105%"},
    };
    for (const auto& c : cases) {
        w.update_detailed_progress(c.record);
        EXPECT_EQ(parts(w).status_label->text(), c.status);
        EXPECT_EQ(parts(w).action_button->text(), c.action);
        EXPECT_EQ(parts(w).progress->maximum(), 100);
    }
    EXPECT_EQ(parts(w).progress->value(), 42);  // 105 is beyond the bar's range, so the bar keeps its last value

    // Unknown size: the busy bar, a speed-only status, and the button left alone.
    w.update_detailed_progress({-1, 1.5, inf});
    EXPECT_EQ(parts(w).progress->minimum(), 0);
    EXPECT_EQ(parts(w).progress->maximum(), 0);
    EXPECT_EQ(parts(w).status_label->text(), "Downloading... (1.50 Mbps)");
    // This text is left over from the last row of the table, so reordering the rows changes it.
    EXPECT_EQ(parts(w).action_button->text(), "Downloading 105%");
}

TEST_F(InstallStatesTest, StepsSetTheBarFormatAndTheFinalReset)
{
    GameLauncher& w = *window;
    // No update was started here, so the flag is set by hand to show that the final step clears
    // it.
    parts(w).is_updating = true;
    parts(w).latest_update_info.version = "3.0";
    w.handle_update_step(GameLauncher::UpdateStep::ExtractComplete, std::nullopt);
    EXPECT_EQ(parts(w).status_label->text(), "Game update complete!");
    EXPECT_EQ(parts(w).progress->value(), 100);
    EXPECT_EQ(parts(w).progress->format(), "Extraction successful!");
    EXPECT_FALSE(parts(w).is_updating);
    EXPECT_EQ(read_text_file(*app_state.VERSION_FILE), "3.0");
    // 2000 ms later the reset runs and checks again.
    EXPECT_FALSE(wait_until([&] { return parts(w).status_label->text() == "Checking version in new directory..." ||
                                         parts(w).action_button->text() == "Checking..."; }, 1500));
    EXPECT_TRUE(wait_until([&] { return parts(w).progress->value() == 0; }, 5000));
    EXPECT_EQ(parts(w).progress->format(), "Extraction successful!");
}

TEST_F(InstallStatesTest, ErrorsShowTheBoxAndOfferRetryWhileCancelResetsAtOnce)
{
    GameLauncher& w = *window;
    parts(w).is_updating = true;
    // Disabled first, so that finding it enabled below proves the error handler did it.
    parts(w).change_dir_button->setEnabled(false);
    // At 100 characters it exceeds the status line's limit: the label keeps the first 80, while
    // the box shows all of them.
    const QString long_message = QString(100, 'm');
    w.handle_update_error(FailureKind::Download, long_message);
    ASSERT_EQ(boxes.titles(), QStringList{"Download Error"});
    EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.seen()[0].text, "Update failed:\n" + long_message);
    EXPECT_EQ(parts(w).status_label->text(), "Update Error: " + QString(80, 'm'));
    EXPECT_EQ(parts(w).action_button->text(), "Retry Update");
    EXPECT_TRUE(parts(w).action_button->isEnabled());
    EXPECT_TRUE(parts(w).change_dir_button->isEnabled());
    EXPECT_FALSE(parts(w).is_updating);

    parts(w).is_updating = true;
    w.handle_update_error(FailureKind::Cancelled, "Download cancelled by user.");
    // Still the one box from the download error: cancelling adds none.
    EXPECT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(parts(w).action_button->text(), "Checking...");
    EXPECT_FALSE(parts(w).is_updating);
}

TEST_F(InstallStatesTest, RefusalsChangeNothing)
{
    GameLauncher& w = *window;
    set_action_state(w, ActionState::Download);
    // click() does nothing on a disabled button.
    parts(w).action_button->setEnabled(true);
    parts(w).latest_update_info = UpdateRecord{};
    parts(w).latest_update_info.url = QString();
    parts(w).action_button->click();
    ASSERT_EQ(boxes.titles(), QStringList{"Update Error"});
    EXPECT_EQ(boxes.seen()[0].text, "Update URL is missing.");
    EXPECT_FALSE(parts(w).is_updating);
    EXPECT_TRUE(parts(w).action_button->isEnabled());

    // A configured game executable that runs: the update is refused and every match is named.
    QProcess first, second;
    for (QProcess* p : {&first, &second}) {
        start_sleeping_program(*p);
        ASSERT_TRUE(p->waitForStarted());
    }
    const QString game = sleeping_program_name();
    APP_CONFIG.insert("game_executables", QStringList{game});
    // A URL that isn't empty gets past the first refusal, so this click reaches the running-game
    // check.
    parts(w).latest_update_info.url = QStringLiteral("https://127.0.0.1:1/game.zip");
    parts(w).action_button->click();
    // Restored before the assertions, because a failing ASSERT leaves the test at once and the
    // shared setting would carry over into later tests.
    APP_CONFIG.insert("game_executables", QStringList());
    for (QProcess* p : {&first, &second}) {
        p->kill();
        p->waitForFinished();
    }
    ASSERT_EQ(boxes.titles(), (QStringList{"Update Error", "Game Running"}));
    EXPECT_TRUE(boxes.seen()[1].text.startsWith("Cannot update while game is running.\nPlease close: " + game + ", " + game));
    EXPECT_FALSE(parts(w).is_updating);
    EXPECT_EQ(parts(w).action_button->text(), "DOWNLOAD GAME");
    EXPECT_FALSE(QFileInfo::exists(QDir(*app_state.GAME_DIR).filePath("game.zip")));
}
