// The title bar's speed limit menu: what it offers, what it keeps in the settings folder, what it reads back.
#include "settings/download_limit.h"

#include "support/window_fixture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Opens real windows and works the menu attached to the settings button, comparing the checked
// entry, the log and the file that keeps the limit. One test picks an entry in a first window and
// expects a second window to start with it checked. The other bypasses the menu, writing the file
// itself and reading it back through read_download_limit().
QMenu* speed_menu(GameLauncher& w)
{
    auto* button = w.findChild<QPushButton*>("settingsButton");
    return button != nullptr ? button->menu() : nullptr;
}

// The entries' texts, and the one that is checked.
QStringList entries(QMenu* menu, QString* checked)
{
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        texts << action->text();
        // Without a checked entry the caller's string stays as it was, which the tests see as an
        // empty text.
        if (action->isChecked())
            *checked = action->text();
    }
    return texts;
}

TEST_F(WindowTest, TheSpeedLimitIsChosenInTheTitleBarAndKeptForTheNextStart)
{
    {
        GameLauncher& w = make_window();
        QMenu* menu = speed_menu(w);
        ASSERT_NE(menu, nullptr);
        QString checked;
        EXPECT_EQ(entries(menu, &checked), QStringList({"Off", "1 MB/s", "2 MB/s", "5 MB/s", "10 MB/s", "25 MB/s"}));
        EXPECT_EQ(checked, "Off");
        for (QAction* action : menu->actions()) {
            if (action->text() == QLatin1String("5 MB/s"))
                action->trigger();
        }
        EXPECT_EQ(read_text_file(download_limit_file()), "5");
        EXPECT_TRUE(log_text().contains("Download speed limit: 5 MB/s"));
        // The first window is gone before the second is made, so the choice can reach it through
        // the saved file.
        window.reset();
    }
    GameLauncher& again = make_window();
    QString checked;
    entries(speed_menu(again), &checked);
    EXPECT_EQ(checked, "5 MB/s");
}

TEST_F(WindowTest, ASavedLimitThatIsNotOnTheMenuReadsAsOff)
{
    struct Case {
        const char* saved;  // nullptr: no file
        int limit;
    };
    // Surrounding white space is accepted, but 7 gives 0 although it is a number, because the menu
    // has no such entry.
    const std::vector<Case> cases = {{nullptr, 0}, {"10", 10}, {" 25\n", 25}, {"0", 0}, {"7", 0}, {"fast", 0}, {"-5", 0}};
    make_window();  // fixes the settings folder
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved == nullptr ? "no file" : c.saved);
        QFile::remove(download_limit_file());
        if (c.saved != nullptr)
            write_text_file(download_limit_file(), c.saved);
        EXPECT_EQ(read_download_limit(), c.limit);
    }
}

}  // namespace
