// The window by keyboard and through the accessibility interface: what Tab reaches and in which
// order, what Enter, Space and the menu keys do, the focus mark, and the names a screen reader reads.
#include "settings/app_config.h"
#include "support/https_server.h"
#include "support/window_fixture.h"
#include "ui/widgets.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

QString accessible_text(QObject* object, QAccessible::Text which)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(which) : QStringLiteral("<no interface>");
}

QAccessible::Role accessible_role(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->role() : QAccessible::NoRole;
}

QWidget* focused() { return QApplication::focusWidget(); }

void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* target = focused();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
}

// The labels of the menu open now, or an empty list when none is.
QStringList open_menu_entries()
{
    QStringList entries;
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        for (QAction* action : menu->actions())
            entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return entries;
}

// The visible focus mark, or none.
QFrame* visible_focus_mark(QWidget& window)
{
    for (QFrame* frame : window.findChildren<QFrame*>(QStringLiteral("focusMark")))
        if (frame->isVisible())
            return frame;
    return nullptr;
}

class KeyboardTest : public WindowTest {
protected:
    KeyboardTest()
    {
        home.env().set("VORLAN_MANIFEST_URL", server.url("/launcher_version.json"));
        home.env().set("VORLAN_CA_BUNDLE", server.ca_bundle_path());
        init_app_config();
        nlohmann::ordered_json m;
        m["version"] = "2.0";
        m["update_url"] = server.url("/files/game.zip").toStdString();
        m["servers"] = nlohmann::ordered_json::array();
        for (const char* name : {"North", "South"})
            m["servers"].push_back({{"name", name}, {"exe", "bin/client"}});
        server.route("/launcher_version.json", Reply::json(200, QByteArray::fromStdString(m.dump())));
    }

    // Builds the window, waits for its check and gives it the keyboard.
    GameLauncher& shown_window()
    {
        GameLauncher& w = make_window();
        EXPECT_TRUE(wait_for_check());
        w.show();
        activate(w);
        return w;
    }

    // Gives the window the keyboard again (a message box took it).
    static void activate(QWidget& w)
    {
        w.activateWindow();
        QApplication::setActiveWindow(&w);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
    }

    void install(const QString& version)
    {
        write_text_file(QDir(home.default_game_dir()).filePath("version.txt"), version.toUtf8());
    }

    // Presses Tab until the focus is back where it started; the widgets it reached, in order.
    QList<QWidget*> tab_cycle()
    {
        QList<QWidget*> reached;
        for (int i = 0; i < 30; ++i) {
            press(Qt::Key_Tab);
            if (!reached.isEmpty() && focused() == reached.first())
                break;
            reached << focused();
        }
        return reached;
    }

    HttpsServer server;
};

}  // namespace

TEST_F(KeyboardTest, TabReachesEveryControlInReadingOrder)
{
    install("2.0");
    GameLauncher& w = shown_window();
    const WindowParts p = parts(w);
    ASSERT_EQ(p.action_button->text(), "Already Updated");
    const QList<GameCardWidget*> row = cards();
    ASSERT_EQ(row.size(), 2);

    // "Already Updated" is disabled, so Tab passes it by; every other control comes in reading order.
    auto* settings = w.findChild<QPushButton*>(QStringLiteral("settingsButton"));
    ASSERT_NE(settings, nullptr);
    QList<QWidget*> expected{settings, p.minimize_button, p.close_button, p.change_dir_button, row[0]->play_button_widget(),
                             row[1]->play_button_widget()};
    for (QPushButton* community : {p.discord_button, p.whatsapp_button})
        if (community)
            expected << community;
    QList<QWidget*> cycle = tab_cycle();
    // Where the cycle starts depends on where the focus was; read it from the title bar on.
    const int start = cycle.indexOf(settings);
    ASSERT_GE(start, 0);
    cycle = cycle.mid(start) + cycle.mid(0, start);
    EXPECT_EQ(cycle, expected);
}

TEST_F(KeyboardTest, EnterAndSpacePressPlayChangeAndTheActionButton)
{
    install("2.0");
    GameLauncher& w = shown_window();
    const WindowParts p = parts(w);
    GameCardWidget* card = cards().first();
    QSignalSpy play(card, &GameCardWidget::play_requested);

    int chooser_calls = 0;
    w.choose_directory = [&](QWidget*, const QString&, const QString&) {
        ++chooser_calls;
        return QString();
    };
    p.change_dir_button->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    EXPECT_EQ(chooser_calls, 1);
    press(Qt::Key_Space);
    EXPECT_EQ(chooser_calls, 2);

    press(Qt::Key_Tab);
    ASSERT_EQ(focused(), card->play_button_widget());
    press(Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(play.count(), 1);
    EXPECT_EQ(play.first().at(1).toString(), card->card_server_name());

    // Nothing installed: the action button offers the download, and Enter starts it.
    // The card's executable is missing, so PLAY said so in a box, which took the keyboard.
    EXPECT_EQ(boxes.titles(), QStringList{"Error"});
    QFile::remove(QDir(home.default_game_dir()).filePath("version.txt"));
    w.reset_and_recheck();
    ASSERT_TRUE(wait_for_check());
    ASSERT_EQ(p.action_button->text(), "DOWNLOAD GAME");
    activate(w);
    p.change_dir_button->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 10 && focused() != p.action_button; ++i)
        press(Qt::Key_Tab);
    ASSERT_EQ(focused(), p.action_button);
    press(Qt::Key_Return);
    EXPECT_TRUE(p.is_updating);
    EXPECT_FALSE(p.action_button->isEnabled());
}

TEST_F(KeyboardTest, MenuKeysOpenTheCardMenuOnlyWhilePlayIsAllowed)
{
    install("2.0");
    GameLauncher& w = shown_window();
    GameCardWidget* card = cards().first();
    const QStringList entries{"Open Folder", "-", "Uninstall Client"};

    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool enabled;
        QStringList expected;
    };
    const Case cases[] = {
        {Qt::Key_Menu, Qt::NoModifier, true, entries},
        {Qt::Key_F10, Qt::ShiftModifier, true, entries},
        {Qt::Key_F10, Qt::NoModifier, true, {}},
        {Qt::Key_Menu, Qt::NoModifier, false, {}},
    };
    for (const Case& c : cases) {
        card->set_enabled(c.enabled);
        // The offscreen platform leaves the window inactive after a popup; a desktop gives it back.
        activate(w);
        card->play_button_widget()->setFocus(Qt::TabFocusReason);
        QStringList seen;
        // The menu runs its own loop until it closes: look at it from inside, then close it with Escape.
        QTimer look;
        look.setInterval(20);
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                seen = open_menu_entries();
                QTest::keyClick(popup, Qt::Key_Escape);
            }
        });
        look.start();
        press(c.key, c.modifiers);
        look.stop();
        EXPECT_EQ(seen, c.expected) << c.key << " enabled " << c.enabled;
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    }
}

TEST_F(KeyboardTest, TheFocusMarkFollowsTheKeyboardNotTheMouse)
{
    install("2.0");
    GameLauncher& w = shown_window();
    const WindowParts p = parts(w);
    EXPECT_EQ(visible_focus_mark(w), nullptr) << "no mark before the keyboard is used";

    // A mouse click presses the button but leaves the focus, and so the looks, as they were.
    w.choose_directory = [](QWidget*, const QString&, const QString&) { return QString(); };
    QTest::mouseClick(p.change_dir_button, Qt::LeftButton);
    EXPECT_NE(focused(), p.change_dir_button);
    EXPECT_EQ(visible_focus_mark(w), nullptr);

    p.change_dir_button->setFocus(Qt::TabFocusReason);
    QFrame* mark = visible_focus_mark(w);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->parentWidget(), p.change_dir_button);
    EXPECT_EQ(mark->geometry(), p.change_dir_button->rect());

    // On a play card the mark rings the whole card, and the PLAY overlay shows without the pointer.
    press(Qt::Key_Tab);
    GameCardWidget* card = cards().first();
    ASSERT_EQ(focused(), card->play_button_widget());
    mark = visible_focus_mark(w);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->parentWidget(), card);
    auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(card->play_button_widget()->parentWidget()->graphicsEffect());
    ASSERT_NE(opacity, nullptr);
    EXPECT_TRUE(wait_until([&] { return opacity->opacity() >= 0.99; }, 2000));

    // Leaving the card by keyboard hides its overlay again; the mark moves on to the next card.
    press(Qt::Key_Tab);
    EXPECT_TRUE(wait_until([&] { return opacity->opacity() <= 0.01; }, 2000));
    ASSERT_EQ(focused(), cards()[1]->play_button_widget());
    mark = visible_focus_mark(w);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->parentWidget(), cards()[1]);
    const QList<QFrame*> marks = w.findChildren<QFrame*>(QStringLiteral("focusMark"));
    EXPECT_EQ(std::count_if(marks.begin(), marks.end(), [](QFrame* frame) { return frame->isVisible(); }), 1);
}

TEST_F(KeyboardTest, ControlsHaveNamesAndRolesForScreenReaders)
{
    install("2.1");
    GameLauncher& w = shown_window();
    const WindowParts p = parts(w);
    ASSERT_EQ(p.action_button->text(), "Update to 2.0");

    struct Case {
        QObject* object;
        QString name;
        QAccessible::Role role;
    };
    std::vector<Case> cases{
        {&w, "Vorlan Launcher", QAccessible::Window},
        {w.findChild<QPushButton*>(QStringLiteral("settingsButton")), "Settings", QAccessible::ButtonMenu},
        {p.minimize_button, "Minimize", QAccessible::Button},
        {p.close_button, "Close", QAccessible::Button},
        {p.change_dir_button, "Change game directory", QAccessible::Button},
        {p.status_label, "New update available: Version 2.0", QAccessible::StaticText},
        {p.progress, "Update progress", QAccessible::ProgressBar},
        {p.action_button, "Update to 2.0", QAccessible::Button},
    };
    if (p.discord_button)
        cases.push_back({p.discord_button, "Join Discord", QAccessible::Button});
    if (p.whatsapp_button)
        cases.push_back({p.whatsapp_button, "Join WhatsApp", QAccessible::Button});
    for (const Case& c : cases) {
        EXPECT_EQ(accessible_text(c.object, QAccessible::Name), c.name) << c.object->objectName().toStdString();
        EXPECT_EQ(accessible_role(c.object), c.role) << c.name.toStdString();
    }
    // Controls whose text is a symbol or an image say what they do.
    for (QWidget* described : {static_cast<QWidget*>(p.minimize_button), static_cast<QWidget*>(p.close_button),
                               static_cast<QWidget*>(p.change_dir_button), static_cast<QWidget*>(p.action_button)})
        EXPECT_FALSE(accessible_text(described, QAccessible::Description).isEmpty());
}

TEST(PlayCardAccess, NameSaysWhetherPlayIsAvailable)
{
    QPixmap image(150, 200);
    image.fill(Qt::darkGreen);
    GameCardWidget card(image, "/games/vorlan/bin/client", "North");
    QPushButton* play = card.play_button_widget();
    EXPECT_EQ(accessible_role(play), QAccessible::Button);
    EXPECT_EQ(play->focusPolicy(), Qt::TabFocus);

    EXPECT_EQ(accessible_text(play, QAccessible::Name), "North: not available now");
    card.set_enabled(true);
    EXPECT_EQ(accessible_text(play, QAccessible::Name), "Play on North");
    EXPECT_FALSE(accessible_text(play, QAccessible::Description).isEmpty());
    card.set_enabled(false);
    EXPECT_EQ(accessible_text(play, QAccessible::Name), "North: not available now");
    EXPECT_EQ(accessible_text(&card, QAccessible::Name), "North");
}
