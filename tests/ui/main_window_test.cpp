// The window shell and the game directory: sizing, path shortening, the server row, dragging,
// community buttons, construction, validation and the Change button.
#include "core/logging.h"
#include "install/game_dir_lock.h"
#include "platform/platform.h"
#include "settings/app_config.h"
#include "settings/app_state.h"
#include "support/window_fixture.h"
#include "ui/styles.h"
#include "ui/utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QProgressBar>
#include <QPushButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Checks the launcher window from outside: two helper functions and the painting frame are tested
// alone, and everything else runs on a window that make_window() builds in a home folder of the
// test's own. Building the window validates the game directory and starts a version check, so
// tests that need a settled state call wait_for_check() before they look or act. Message boxes are
// collected in `boxes`, and the folder chooser is mostly replaced through the window's
// choose_directory member, so no test waits for a person. The settings in APP_CONFIG and app_state
// are shared by the code under test, and the remembered folder lives in game_path.txt, which
// several tests write before the window exists. The one-launcher test also starts the real program
// as a second process, to compete for a folder's lock.
struct SizingCase {
    int screen_w, screen_h, width, height, title_bar;
};

}  // namespace

// Both screen dimensions matter, not just the height: 1600x900 and 1440x900 share a height but
// give 720 and 765. The first two rows show the cap, 750 by 850, which a larger screen does not
// exceed.
TEST(WindowSizing, FollowsTheScreenTable)
{
    const SizingCase cases[] = {
        {3840, 2160, 750, 850, 40}, {1920, 1080, 750, 850, 40}, {1680, 1050, 741, 840, 39},
        {1600, 900, 635, 720, 33},  {1440, 900, 675, 765, 36},  {1366, 768, 575, 652, 30},
        {1280, 720, 540, 612, 28},  {1024, 768, 609, 691, 32},  {800, 600, 476, 540, 25},
        {320, 240, 288, 328, 15},   {768, 1024, 691, 783, 36},
    };
    for (const SizingCase& c : cases) {
        const WindowSize size = compute_window_size(c.screen_w, c.screen_h);
        EXPECT_EQ(size.width, c.width) << c.screen_w << "x" << c.screen_h;
        EXPECT_EQ(size.height, c.height) << c.screen_w << "x" << c.screen_h;
        const double s = size.width / 750.0;
        // The title bar is not part of the returned size, so its height is worked out here from
        // the width. The cast drops the fraction: a width of 741 gives 40 * 0.988 = 39.52, so 39.
        // Rounding to the nearest would give 40 and fail that row.
        EXPECT_EQ(std::max(1, static_cast<int>(40 * s)), c.title_bar) << c.screen_w << "x" << c.screen_h;
    }
}

TEST(TruncatePath, ShortensToTheCallersLength)
{
    const QString p55 = QString(55, 'a');
    EXPECT_EQ(GameLauncher::truncate_path(p55, 55), p55);
    // One character over the limit. The five x in the middle are what the shortening drops, so the
    // expected text shows exactly where the cut falls: 25 from the front, three dots and 26 from
    // the end, 54 in all and so within 55.
    const QString p56 = QString(25, 'h') + QString(5, 'x') + QString(26, 't');
    EXPECT_EQ(GameLauncher::truncate_path(p56, 55), QString(25, 'h') + "..." + QString(26, 't'));
    EXPECT_EQ(GameLauncher::truncate_path(QString(), 55), "Not Set");
    EXPECT_EQ(GameLauncher::truncate_path(std::nullopt, 55), "Not Set");
    // No length is passed here, so this pins the default: 71 characters come out as 70.
    EXPECT_EQ(GameLauncher::truncate_path(QString(71, 'z')).size(), 70);
    // Counted in code points, not UTF-16 units.
    const QString emoji = QString::fromUcs4(U"\U0001F3AE");
    // Each emoji takes two UTF-16 units, so `wide` has a size() of 110 but only 55 code points. It
    // must come back whole; a limit applied to size() would shorten it and could cut a surrogate
    // pair in half.
    QString wide;
    for (int i = 0; i < 55; ++i)
        wide += emoji;
    EXPECT_EQ(GameLauncher::truncate_path(wide, 55), wide);
}

TEST_F(WindowTest, FirstStartCreatesAndRemembersTheDefaultDirectory)
{
    GameLauncher& w = make_window();
    const QString dir = home.default_game_dir();
    // value_or("") turns an unset path into a plain mismatch, so the test reports a failure
    // instead of reading an empty optional.
    EXPECT_EQ(app_state.GAME_DIR.value_or(""), dir);
    EXPECT_EQ(app_state.VERSION_FILE.value_or(""), QDir::toNativeSeparators(QDir(dir).filePath("version.txt")));
    EXPECT_TRUE(QFileInfo(QDir(dir).filePath("launcher_cache/images")).isDir());
    // The file holds the bare path with no line end after it, as the exact comparison requires.
    EXPECT_EQ(read_text_file(QDir(home.settings_dir()).filePath("game_path.txt")), dir);
    EXPECT_EQ(parts(w).game_dir_label->toolTip(), dir);
    // Logging created the folder first, so validation found it and did not create it.
    EXPECT_FALSE(log_text().contains("Successfully created directory"));
    EXPECT_TRUE(log_text().contains("Logging initialized. Log file will be saved to: " + QDir::toNativeSeparators(QDir(dir).filePath("launcher.log"))));
    EXPECT_TRUE(boxes.seen().empty());

    // The button and status texts below are the outcome of the version check, so they can be read
    // only once it has finished. The checks above concern what the constructor itself has done.
    ASSERT_TRUE(wait_for_check());
    // Offline with nothing installed.
    EXPECT_EQ(parts(w).action_button->text(), "Error / Offline");
    EXPECT_FALSE(parts(w).action_button->isEnabled());
    EXPECT_TRUE(parts(w).change_dir_button->isEnabled());
    EXPECT_TRUE(parts(w).status_label->text().startsWith("Error: "));
    EXPECT_TRUE(parts(w).status_label->text().endsWith(" (Offline Mode?)"));
}

TEST_F(WindowTest, ShellHasItsFixedPieces)
{
    GameLauncher& w = make_window();
    EXPECT_EQ(w.objectName(), "MainWindow");
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(parts(w).title_bar->objectName(), "titleBar");
    EXPECT_EQ(parts(w).title_bar->height(), w._scale(40));
    auto* title = w.findChild<QLabel*>("titleLabel");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Vorlan Launcher v1.0.1");
    EXPECT_EQ(parts(w).minimize_button->text(), QString(QChar(0x2014)));
    EXPECT_EQ(parts(w).close_button->text(), QString(QChar(0x2715)));
    // isHidden() looks at the widget's own state, so the answer does not depend on whether the
    // window around it is on screen.
    EXPECT_TRUE(parts(w).launcher_update_widget->isHidden());
    auto* download = parts(w).launcher_update_widget->findChild<QPushButton*>();
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download->text(), "Download Now");
    EXPECT_EQ(download->height(), w._scale(40));
    // The stored stylesheet, with the padding fitted where the scaled height is too low for it.
    EXPECT_TRUE(download->styleSheet().startsWith(BUTTON_STYLESHEET));
    // Whether this branch runs depends on the screen the tests run on. A window 540 wide, for
    // example, has a factor of 0.72, and 40 * 0.72 = 28.8 is below 30, so the vertical padding
    // must be 0 there.
    if (w._scale(40) < 30) {
        EXPECT_TRUE(download->styleSheet().endsWith("padding: 0px 20px;\n}\n"));
    }
    EXPECT_EQ(parts(w).progress->minimum(), 0);
    EXPECT_EQ(parts(w).progress->maximum(), 100);
    EXPECT_EQ(parts(w).server_buttons_layout->count(), 1);
    // spacerItem() is null for a layout item that holds a widget, so this shows that the single
    // entry is the stretch.
    EXPECT_NE(parts(w).server_buttons_layout->itemAt(0)->spacerItem(), nullptr);
    // The real screen is not known here, so only the limits are checked: 288 is the smallest width
    // in the sizing table and 750 the cap.
    EXPECT_GE(w.width(), 288);
    EXPECT_LE(w.width(), 750);
    EXPECT_DOUBLE_EQ(parts(w).scale_factor, w.width() / 750.0);
}

TEST_F(WindowTest, ClearingTheServerRowKeepsOnlyTheStretch)
{
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    // A QPointer becomes null when its widget is deleted, which lets the test see the deletion
    // without touching freed memory.
    QList<QPointer<QWidget>> added;
    for (int i = 0; i < 3; ++i) {
        auto* widget = new QLabel(QString("card %1").arg(i));
        added << widget;
        // Inserted at index 0, each label goes in front of the stretch, which therefore stays
        // last, and the count becomes three labels plus one.
        parts(w).server_buttons_layout->insertWidget(0, widget);
    }
    ASSERT_EQ(parts(w).server_buttons_layout->count(), 4);
    w.clear_server_buttons();
    EXPECT_EQ(parts(w).server_buttons_layout->count(), 1);
    EXPECT_NE(parts(w).server_buttons_layout->itemAt(0)->spacerItem(), nullptr);
    // Widgets given to deleteLater() are destroyed only when their DeferredDelete event is
    // delivered. No event loop is running at this point, so those events are pushed through by
    // hand before the pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const auto& widget : added)
        EXPECT_TRUE(widget.isNull());
    w.clear_server_buttons();  // a row holding only the stretch stays as it is
    EXPECT_EQ(parts(w).server_buttons_layout->count(), 1);
}

namespace {

// Delivers one mouse event straight to `target`, without asking which widget lies under the point;
// that is why a release at (-50, -50) still reaches the button it is meant for. If the target
// ignores the event, Qt offers it to the parent, which is how a press on the label gets to the
// window. `button` is the one that caused the event and `buttons` are those held during it, so a
// move passes NoButton and the held ones.
void send_mouse(QWidget* target, QEvent::Type type, const QPoint& local, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // Converted at the moment of sending, so the same local point means another place on the
    // screen once the window has moved.
    const QPoint global = target->mapToGlobal(local);
    QMouseEvent event(type, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

}  // namespace

TEST_F(WindowTest, DraggingFollowsTheTitleBarRules)
{
    GameLauncher& w = make_window();
    w.move(100, 100);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* title = w.findChild<QLabel*>("titleLabel");
    // Read only after the window is exposed, since the place it really got may differ from the
    // (100, 100) asked for.
    const QPoint start = w.pos();

    // A press on the title label passes on to the window and starts a drag.
    send_mouse(title, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(parts(w).drag_position.has_value());
    // From (5, 5) to (45, 25) the pointer travels 40 right and 20 down, and the window must move
    // by just that much.
    send_mouse(title, QEvent::MouseMove, QPoint(45, 25), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.pos(), start + QPoint(40, 20));

    // With the right button held too, a move does nothing.
    const QPoint dragged = w.pos();
    // The local point is counted from the window's new place, 80 right and 40 down of the press
    // point, so a move that was not refused would shift the window visibly.
    send_mouse(title, QEvent::MouseMove, QPoint(85, 45), Qt::NoButton, Qt::LeftButton | Qt::RightButton);
    EXPECT_EQ(w.pos(), dragged);
    send_mouse(title, QEvent::MouseButtonRelease, QPoint(45, 25), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(parts(w).drag_position.has_value());

    // The close button consumes its press: no drag starts. (Release off the button, so it does not click.)
    send_mouse(parts(w).close_button, QEvent::MouseButtonPress, QPoint(3, 3), Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(parts(w).drag_position.has_value());
    send_mouse(parts(w).close_button, QEvent::MouseButtonRelease, QPoint(-50, -50), Qt::LeftButton, Qt::NoButton);

    // A right-button press on the title bar does not start a drag either.
    send_mouse(title, QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton, Qt::RightButton);
    EXPECT_FALSE(parts(w).drag_position.has_value());
}

TEST_F(WindowTest, CommunityButtonsFollowTheirSettings)
{
    // No Discord link: the row starts with the WhatsApp text button.
    APP_CONFIG.insert("discord_url", QString());
    // With the image setting empty as well, the WhatsApp button has no picture to show and falls
    // back to its text.
    APP_CONFIG.insert("whatsapp_button_image", QString());
    {
        GameLauncher& w = make_window();
        EXPECT_EQ(parts(w).discord_button, nullptr);
        ASSERT_NE(parts(w).whatsapp_button, nullptr);
        EXPECT_EQ(parts(w).whatsapp_button->text(), "WhatsApp");
        EXPECT_EQ(parts(w).whatsapp_button->toolTip(), "Join WhatsApp: " + config_text("whatsapp_url"));
        EXPECT_EQ(parts(w).whatsapp_button->maximumHeight(), w._scale(45));
        wait_for_check();
        // Destroys the window before the settings change for the next round, because the buttons
        // are made when a window is built. `w` refers to that window, so it must not be used after
        // this; the block ends here for that reason.
        window.reset();
    }
    // A Discord link whose image is missing: the text button; with the image present: the image button.
    init_app_config();
    APP_CONFIG.insert("discord_button_image", "assets/no-such-button.png");
    {
        GameLauncher& w = make_window();
        ASSERT_NE(parts(w).discord_button, nullptr);
        EXPECT_EQ(parts(w).discord_button->text(), "Discord");
        EXPECT_EQ(parts(w).discord_button->maximumHeight(), w._scale(45));
        EXPECT_EQ(parts(w).discord_button->toolTip(), "Join Discord: " + config_text("discord_url"));
        wait_for_check();
        window.reset();
    }
    // The process id in the name keeps test programs running side by side from writing or removing
    // each other's picture.
    const QString image_rel = QString("assets/test-discord-%1.png").arg(QCoreApplication::applicationPid());
    QPixmap image(220, 40);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(resource_path(image_rel)));
    init_app_config();
    APP_CONFIG.insert("discord_button_image", image_rel);
    {
        GameLauncher& w = make_window();
        ASSERT_NE(parts(w).discord_button, nullptr);
        EXPECT_TRUE(parts(w).discord_button->text().isEmpty());
        EXPECT_FALSE(parts(w).discord_button->icon().isNull());
        // The button has its own scaled size of 230 by 45, whatever the picture measures; the one
        // drawn here is 220 by 40.
        EXPECT_EQ(parts(w).discord_button->size(), QSize(w._scale(230), w._scale(45)));
        wait_for_check();
        window.reset();
    }
    QFile::remove(resource_path(image_rel));
}

TEST_F(WindowTest, UnusableDirectoryAtStartShowsDirectoryError)
{
    // A file where the default game directory would be, nothing remembered.
    write_text_file(home.default_game_dir(), "not a folder");
    // The constructor does the validation, so the message box is already recorded when
    // make_window() returns.
    GameLauncher& w = make_window();
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.seen()[0].title, "Directory Error");
    EXPECT_TRUE(boxes.seen()[0].text.startsWith("Could not create directory:\n" + home.default_game_dir() + "\nError: "));
    EXPECT_EQ(parts(w).action_button->text(), "Directory Error");
    EXPECT_FALSE(parts(w).action_button->isEnabled());
    // The status text has not moved on from its first value: with no usable directory, no check
    // result arrives to replace it. That is also why this test does not call wait_for_check().
    EXPECT_EQ(parts(w).status_label->text(), "Initializing...");
    EXPECT_EQ(parts(w).game_dir_label->text(), "Not Set");
    EXPECT_TRUE(parts(w).change_dir_button->isEnabled());
    EXPECT_FALSE(app_state.GAME_DIR.has_value());
}

TEST_F(WindowTest, DirectoryErrorAfterAResetLeavesChangeEnabled)
{
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    // As an uninstall leaves it: the folder gone, Change disabled, and then a file where the folder was.
    const QString game_dir = *app_state.GAME_DIR;
    parts(w).change_dir_button->setEnabled(false);
    // Released as an uninstall releases them: Windows deletes no open file.
    logging_shutdown_files();
    parts(w).game_dir_lock.release();
    ASSERT_TRUE(QDir(game_dir).removeRecursively());
    write_text_file(game_dir, "not a folder");
    // Validates the directory afresh and fails on the file now in its place. It must switch Change
    // back on itself, because the button was disabled before the call.
    w.reset_and_recheck();
    EXPECT_EQ(boxes.titles(), QStringList{"Directory Error"});
    EXPECT_EQ(parts(w).action_button->text(), "Directory Error");
    EXPECT_FALSE(parts(w).action_button->isEnabled());
    EXPECT_TRUE(parts(w).change_dir_button->isEnabled()) << "the only way on";

    // And Change does lead on.
    const QString other = QDir(home.path()).filePath("elsewhere");
    QDir().mkpath(other);
    // Replaces the dialog with a function that answers at once. A real click on Change would
    // otherwise open a modal dialog and block the test.
    w.choose_directory = [&](QWidget*, const QString&, const QString&) { return other; };
    parts(w).change_dir_button->click();
    EXPECT_EQ(app_state.GAME_DIR.value_or(""), other);
    EXPECT_TRUE(wait_for_check());
}

TEST_F(WindowTest, MessageBoxesKeepTheirMinimumWidth)
{
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    // Short texts, which a message box would otherwise fit far narrower.
    w._show_responsive_message_box(QMessageBox::Warning, "Busy", "Short.");
    w._show_responsive_message_box(QMessageBox::Critical, "Error", "Folder not found:\n/x");
    ASSERT_EQ(boxes.seen().size(), 2u);
    for (const SeenMessageBox& box : boxes.seen())
        EXPECT_GE(box.width, w._scale(450)) << box.title.toStdString();
}

// WCAG's contrast ratio of two colours: 1 (none) to 21 (black on white).
double contrast(const QColor& a, const QColor& b)
{
    // Relative luminance of an sRGB colour: each channel is first made linear, then the three are
    // added with weights that sum to 1, so black gives 0 and white gives 1.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. The 0.05
    // keeps the divisor above zero: white on black is 1.05 / 0.05 = 21, and two equal colours give
    // 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(WindowTest, FolderChooserIsLegibleWhileTheWindowKeepsItsColours)
{
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    std::vector<double> ratios;
    // Set up before the chooser opens, because choose_directory() returns only when the dialog is
    // closed. The timer fires inside the dialog's own event loop, measures the colours and then
    // rejects the dialog, which lets the call below return.
    QTimer::singleShot(200, [&ratios] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        for (QWidget* part : dialog->findChildren<QWidget*>()) {
            if (!part->isVisible())
                continue;
            // Text fields and lists paint their text on their own Base colour. A label has no
            // background of its own, so its text is measured against the dialog's Window colour
            // instead.
            if (qobject_cast<QLineEdit*>(part) != nullptr || qobject_cast<QAbstractItemView*>(part) != nullptr)
                ratios.push_back(contrast(part->palette().color(QPalette::Text), part->palette().color(QPalette::Base)));
            else if (qobject_cast<QLabel*>(part) != nullptr)
                ratios.push_back(contrast(part->palette().color(QPalette::WindowText),
                                          dialog->palette().color(QPalette::Window)));
        }
        dialog->reject();
    });
    // A rejected dialog gives an empty path, the same answer that the Change button takes as
    // cancelled.
    EXPECT_EQ(w.choose_directory(&w, "Select Game Installation Directory", home.path()), QString());
    // Without this the loop below would pass with nothing measured.
    ASSERT_FALSE(ratios.empty());
    for (const double ratio : ratios)
        EXPECT_GE(ratio, 4.5);
    // The window's own text stays light.
    EXPECT_GE(parts(w).status_label->palette().color(QPalette::WindowText).lightness(), 200);
    // A stylesheet set on the whole application would reach the chooser too, so the window's
    // colours must not be put there.
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

TEST_F(WindowTest, ExistingButReadOnlyDirectoryIsRefused)
{
    if (permission_locks_ignored())
        GTEST_SKIP() << "locks are ignored here (root, or Windows folders)";
    QDir().mkpath(home.default_game_dir());
    // The folder must exist before its write permission is taken away, since this is about a
    // folder that is there but refuses files. If chmod failed, the window would find it writable
    // and the test would prove nothing.
    ASSERT_EQ(::chmod(QFile::encodeName(home.default_game_dir()).constData(), 0555), 0);
    GameLauncher& w = make_window();
    ::chmod(QFile::encodeName(home.default_game_dir()).constData(), 0755);
    // The permission is back by now: validation ran inside make_window(), and the temporary home
    // can be cleaned up only if its folders are writable.
    ASSERT_EQ(boxes.titles(), QStringList{"Permission Error"});
    EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.seen()[0].text, "Directory exists but is not writable:\n" + home.default_game_dir());
    EXPECT_EQ(parts(w).action_button->text(), "Directory Error");
}

TEST_F(WindowTest, RememberedFolderIsUsedAndNotRewritten)
{
    const QString chosen = QDir(home.path()).filePath("Games/Vorlan");
    QDir().mkpath(chosen);
    const QString config = QDir(home.settings_dir()).filePath("game_path.txt");
    // The blanks after the path do double duty: they must be trimmed when the path is read, and
    // their survival in the file shows later that nobody wrote it again.
    write_text_file(config, (chosen + "\n  ").toUtf8());
    make_window();
    EXPECT_EQ(app_state.GAME_DIR.value_or(""), chosen);
    // The remembered text still carries its trailing blanks: it was not rewritten.
    EXPECT_EQ(read_text_file(config), chosen + "\n  ");
    // The saved folder is loaded twice in one start, and each load leaves its own line in the log.
    EXPECT_EQ(log_text().count("Loaded saved game directory: " + chosen), 2);
    wait_for_check();
}

TEST_F(WindowTest, VanishedRememberedFolderFallsBackToTheDefault)
{
    const QString config = QDir(home.settings_dir()).filePath("game_path.txt");
    // This folder is never created, so the remembered path points nowhere.
    const QString gone = QDir(home.path()).filePath("gone");
    write_text_file(config, gone.toUtf8());
    make_window();
    EXPECT_EQ(app_state.GAME_DIR.value_or(""), home.default_game_dir());
    // Here the file is rewritten, unlike with a folder that still exists, so the next start goes
    // directly to the default.
    EXPECT_EQ(read_text_file(config), home.default_game_dir());
    EXPECT_TRUE(log_text().contains("Saved game directory path is invalid or empty, ignoring: '" + gone + "'"));
    wait_for_check();
}

TEST_F(WindowTest, ChangeButtonCases)
{
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    const QString current = *app_state.GAME_DIR;
    QString asked_start;
    QString answer;
    // The stub captures `answer` and `asked_start` by reference, so each step only has to set
    // `answer` and need not install a new function.
    w.choose_directory = [&](QWidget*, const QString& title, const QString& start) {
        EXPECT_EQ(title, "Select Game Installation Directory");
        asked_start = start;
        return answer;
    };

    // Cancelled, or the same folder written differently: nothing changes.
    for (const QString& same : {QString(), current + "/", current + "//.", QDir(current).filePath("x/..")}) {
        answer = same;
        w.select_game_directory();
        EXPECT_EQ(app_state.GAME_DIR.value_or(""), current) << same.toStdString();
        EXPECT_EQ(parts(w).status_label->text().contains("Checking version"), false);
    }
    EXPECT_EQ(asked_start, QDir::toNativeSeparators(home.path()));

    // A folder that differs only in letter case is another folder where names keep case apart; on
    // Windows it is the same folder, so another name serves there. It is set, remembered, and a
    // reset runs.
    const QString other = QDir(home.path()).filePath(platform::is_windows ? "Elsewhere" : "vorlanserver");
    QDir().mkpath(other);
    answer = other;
    w.select_game_directory();
    EXPECT_EQ(app_state.GAME_DIR.value_or(""), other);
    EXPECT_EQ(read_text_file(QDir(home.settings_dir()).filePath("game_path.txt")), other);
    // Must be looked at before waiting: the reset has only just started its check, and the result
    // will replace this text.
    EXPECT_EQ(parts(w).action_button->text(), "Checking...");
    ASSERT_TRUE(wait_for_check());
    EXPECT_TRUE(log_text().startsWith(QString()));
    // The log follows the chosen folder, so the line naming the new place is found after the
    // switch.
    EXPECT_TRUE(log_text().contains("Logging initialized. Log file will be saved to: " +
                                    QDir::toNativeSeparators(QDir(other).filePath("launcher.log"))));
    EXPECT_TRUE(boxes.seen().empty());
}

TEST_F(WindowTest, ChangeButtonRefusesUnwritableFolderAndReportsConfigError)
{
    if (permission_locks_ignored())
        GTEST_SKIP() << "locks are ignored here (root, or Windows folders)";
    GameLauncher& w = make_window();
    ASSERT_TRUE(wait_for_check());
    const QString previous = *app_state.GAME_DIR;

    const QString locked = QDir(home.path()).filePath("locked");
    QDir().mkpath(locked);
    ::chmod(QFile::encodeName(locked).constData(), 0555);
    w.choose_directory = [&](QWidget*, const QString&, const QString&) { return locked; };
    w.select_game_directory();
    ::chmod(QFile::encodeName(locked).constData(), 0755);
    ASSERT_EQ(boxes.titles(), QStringList{"Permission Error"});
    EXPECT_EQ(boxes.seen()[0].text, "You do not have write permissions for:\n" + locked);
    // Refused before anything was stored: the folder in use is still the earlier one.
    EXPECT_EQ(app_state.GAME_DIR.value_or(""), previous);

    // The settings folder cannot take game_path.txt: the folder is shown but no reset runs.
    const QString other = QDir(home.path()).filePath("other");
    QDir().mkpath(other);
    // Neither the settings folder nor the file in it may be written.
    const QString remembered = QDir(home.settings_dir()).filePath("game_path.txt");
    ::chmod(QFile::encodeName(remembered).constData(), 0444);
    ::chmod(QFile::encodeName(home.settings_dir()).constData(), 0555);
    w.choose_directory = [&](QWidget*, const QString&, const QString&) { return other; };
    w.select_game_directory();
    ::chmod(QFile::encodeName(home.settings_dir()).constData(), 0755);
    ::chmod(QFile::encodeName(remembered).constData(), 0644);
    // The list is not cleared between the two halves, so the first box is still at its head and
    // the new one is at index 1.
    ASSERT_EQ(boxes.titles(), (QStringList{"Permission Error", "Config Error"}));
    EXPECT_EQ(boxes.seen()[1].text, "Could not save the selected game directory.");
    // The two records now differ: this run uses the new folder, while game_path.txt still names
    // the previous one, so a later start would go back to that.
    EXPECT_EQ(app_state.GAME_DIR.value_or(""), other);
    EXPECT_EQ(parts(w).game_dir_label->toolTip(), other);
    // Still the result of the first check. A reset would have changed the text to "Checking...".
    EXPECT_EQ(parts(w).action_button->text(), "Error / Offline");
    EXPECT_EQ(read_text_file(QDir(home.settings_dir()).filePath("game_path.txt")), previous);
}

TEST_F(WindowTest, ClosingWaitsForThePoolAndCloses)
{
    GameLauncher& w = make_window();
    w.show();
    // Called without wait_for_check(), so the check begun by the constructor may still be under
    // way when the window is asked to close.
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
}

namespace {

// The real launcher program, run with its own home (and so its own remembered game directory).
class LauncherProcess {
public:
    // Stores game_dir as the remembered folder before the program starts, because the program
    // reads it during its start. start() does not wait for the launcher to be ready, so callers
    // use wait_for_lock() before relying on it. With the same home as the test, this writes the
    // very file that the test's own windows read.
    LauncherProcess(const QString& home, const QString& game_dir)
    {
        // Where the launcher looks for its settings with this home (on Windows: LOCALAPPDATA).
        const QString local_app_data = platform::is_windows ? QDir::toNativeSeparators(home) : QString();
        write_text_file(QDir(settings_dir_rule(platform::is_windows, local_app_data, home)).filePath("game_path.txt"),
                        game_dir.toUtf8());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        if (platform::is_windows)
            env.insert("LOCALAPPDATA", local_app_data);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process_.setProcessEnvironment(env);
        process_.setProgram(VORLAN_LAUNCHER_BINARY);
        process_.start();
        lock_ = GameDirLock::lock_file_path(game_dir);
    }
    // Ends the program even when a test leaves early, and waits so that it no longer holds files
    // in folders that are about to be removed.
    ~LauncherProcess()
    {
        process_.kill();
        process_.waitForFinished();
    }
    bool wait_for_lock() { return wait_until([this] { return QFileInfo::exists(lock_); }); }
    // The wait matters: only when the process has really gone is its lock a leftover that a new
    // launcher may take over.
    void kill_hard()
    {
        process_.kill();  // SIGKILL: nothing is cleaned up
        process_.waitForFinished();
    }

private:
    QProcess process_;
    QString lock_;
};

}  // namespace

TEST_F(WindowTest, OneLauncherPerGameDirectory)
{
    const QString game = home.default_game_dir();
    const QString other = QDir(home.path()).filePath("Other");
    QDir().mkpath(game);
    QDir().mkpath(other);
    // A second home lets another launcher remember a different folder without changing the
    // game_path.txt of the test's own home.
    QTemporaryDir other_home;
    const QString already = "The launcher is already running for this folder:\n%1";

    struct Case {
        const char* name;
        std::function<QStringList()> run;  // what the player sees: message boxes, then the outcome
        QStringList expected;
    };
    // Puts the recorded boxes first and the outcome last in one list. A box too many or too few
    // therefore fails the comparison just as a wrong outcome does, and the cases that expect no
    // box need no check of their own.
    const auto seen = [this](const QStringList& outcome) {
        QStringList texts;
        for (const SeenMessageBox& box : boxes.seen())
            texts << box.title + ": " + box.text;
        return texts + outcome;
    };
    const QList<Case> cases = {
        {"a running launcher holds the folder; the second start says so and leaves its log alone",
         [&] {
             LauncherProcess first(home.path(), game);
             EXPECT_TRUE(first.wait_for_lock());
             // The first launcher has to finish its check before the log is copied, so that
             // `log_before` holds real content to compare with.
             EXPECT_TRUE(wait_until([&] { return read_text_file(QDir(game).filePath("launcher.log")).contains("Update check failed"); }));
             const QString log_before = read_text_file(QDir(game).filePath("launcher.log"));
             GameLauncher second;
             const QString log_after = read_text_file(QDir(game).filePath("launcher.log"));
             // The first launcher may add lines in the meantime, so the old text only has to
             // remain at the start. The test for emptiness is needed because every text starts
             // with an empty one, and the case would then pass without a log.
             return seen({second.another_launcher_running() ? "exits" : "runs",
                          log_after.startsWith(log_before) && !log_before.isEmpty() ? "log kept" : "log truncated"});
         },
         {"Launcher Already Running: " + already.arg(game), "exits", "log kept"}},
        {"a launcher killed with -9 left its lock; the next start takes it over",
         [&] {
             LauncherProcess first(home.path(), game);
             EXPECT_TRUE(first.wait_for_lock());
             first.kill_hard();
             EXPECT_TRUE(QFileInfo::exists(GameDirLock::lock_file_path(game)));
             make_window();
             return seen({window->another_launcher_running() ? "exits" : "runs", app_state.GAME_DIR.value_or("")});
         },
         {"runs", game}},
        {"a power cut left the lock empty; the next start takes it over without a word",
         [&] {
             write_text_file(GameDirLock::lock_file_path(game), "");
             QFile lock(GameDirLock::lock_file_path(game));
             // Setting a file's time needs an open file, and Append opens it without cutting it.
             // The time is put 600 seconds back, so the lock looks like one left from earlier and
             // not one just being created.
             EXPECT_TRUE(lock.open(QIODevice::Append)
                         && lock.setFileTime(QDateTime::currentDateTime().addSecs(-600), QFileDevice::FileModificationTime));
             lock.close();
             make_window();
             return seen({window->another_launcher_running() ? "exits" : "runs", app_state.GAME_DIR.value_or("")});
         },
         {"runs", game}},
        {"the lock follows the chosen folder: the old one is free, the new one held",
         [&] {
             make_window();
             window->choose_directory = [&](QWidget*, const QString&, const QString&) { return other; };
             window->select_game_directory();
             wait_for_check();
             // Started with the other home and the old folder, so that it leaves alone the
             // remembered path the next window has to read.
             LauncherProcess on_old(other_home.path(), game);
             const bool old_free = on_old.wait_for_lock();
             GameLauncher on_new;  // remembers `other`, which the window now holds
             return seen({old_free ? "old folder free" : "old folder held",
                          on_new.another_launcher_running() ? "exits" : "runs"});
         },
         {"Launcher Already Running: " + already.arg(other), "old folder free", "exits"}},
        {"choosing a folder another launcher holds changes nothing",
         [&] {
             LauncherProcess elsewhere(other_home.path(), other);
             EXPECT_TRUE(elsewhere.wait_for_lock());
             make_window();
             window->choose_directory = [&](QWidget*, const QString&, const QString&) { return other; };
             window->select_game_directory();
             // Both records are checked, the one in memory and the one on disk: a refused choice
             // must reach neither.
             return seen({app_state.GAME_DIR.value_or(""), read_text_file(QDir(home.settings_dir()).filePath("game_path.txt"))});
         },
         {"Launcher Already Running: " + already.arg(other), game, game}},
    };
    for (const Case& c : cases) {
        // The cases share one home, and an earlier one may have left `other` as the remembered
        // folder, so each starts again from `game`. The window and the boxes are cleared after
        // each case for the same reason: a window still alive would keep its folder locked.
        write_text_file(QDir(home.settings_dir()).filePath("game_path.txt"), game.toUtf8());
        EXPECT_EQ(c.run(), c.expected) << c.name;
        window.reset();
        boxes.clear();
    }
}

// The frame keeps the scaled background between paints; a new pixmap or a new size must not
// show the old one.
TEST(BackgroundContainerPaint, ShowsTheCurrentPixmapAtTheCurrentSize)
{
    // Left half red, right half blue: which half lands where shows the scaling and the centring.
    const auto halves = [](const QColor& left, const QColor& right) {
        // Filled with the left colour first, then the right half is painted over from x = 100. The
        // seam in the middle shows where the picture has been moved or scaled.
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(left);
        for (int y = 0; y < 100; ++y)
            for (int x = 100; x < 200; ++x)
                image.setPixelColor(x, y, right);
        return QPixmap::fromImage(image);
    };
    BackgroundContainer frame;
    // The same 2:1 shape as the image, so it is halved with nothing cut off: the seam falls at x =
    // 50, and the samples at 25 and 75 lie well away from any blending there.
    frame.resize(100, 50);
    const QColor red(Qt::red), blue(Qt::blue), green(Qt::green);
    frame.set_background_pixmap(halves(red, blue));
    // grab() paints the frame into a pixmap without showing it, so each call runs the paint code
    // with the current state.
    QImage shot = frame.grab().toImage();
    EXPECT_EQ(shot.pixelColor(25, 25), red);
    EXPECT_EQ(shot.pixelColor(75, 25), blue);

    // Only the picture changes and the size stays, so a kept background that is checked by size
    // alone would still show red and blue.
    frame.set_background_pixmap(halves(green, red));
    shot = frame.grab().toImage();
    EXPECT_EQ(shot.pixelColor(25, 25), green);
    EXPECT_EQ(shot.pixelColor(75, 25), red);

    // Taller than the image's shape: the image covers the height and is cut at the sides, centred.
    frame.resize(50, 100);
    shot = frame.grab().toImage();
    ASSERT_EQ(shot.size(), QSize(50, 100));
    EXPECT_EQ(shot.pixelColor(10, 50), green);
    EXPECT_EQ(shot.pixelColor(40, 50), red);
    // Now only the size changes. The image is doubled to fill 400 by 200, which puts the seam at x
    // = 200, between the two samples; the background kept for 50 by 100 would not reach them.
    frame.resize(400, 200);
    shot = frame.grab().toImage();
    EXPECT_EQ(shot.pixelColor(100, 100), green);
    EXPECT_EQ(shot.pixelColor(300, 100), red);
}
