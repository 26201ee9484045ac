// Offscreen tests of create_button, RoundedImageLabel and the play card GameCardWidget.
#include "ui/widgets.h"

#include "support/log_capture.h"
#include "ui/styles.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Opens the card's protected state and operations to the tests.
class CardProbe : public GameCardWidget {
public:
    using GameCardWidget::GameCardWidget;
    using GameCardWidget::_create_grayscale_pixmap;
    using GameCardWidget::_cursor_inside_card;
    using GameCardWidget::_fade_anim;
    using GameCardWidget::_hide_overlay;
    using GameCardWidget::_overlay_opacity;
    using GameCardWidget::_show_overlay;
    using GameCardWidget::eventFilter;
    using GameCardWidget::grayscale_pixmap;
    using GameCardWidget::image_label;
    using GameCardWidget::is_enabled;
    using GameCardWidget::original_pixmap;
    using GameCardWidget::original_size;
    using GameCardWidget::play_button;
    using GameCardWidget::play_overlay;
};

// A parent that counts what its children pass on to it.
class CountingParent : public QWidget {
public:
    // Qt offers a mouse press or context menu event to the parent widget when the child ignores
    // it, so these counters show what the card let through.
    int context_menus = 0;
    int presses = 0;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        ++context_menus;
        event->accept();
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        event->accept();
    }
};

QPixmap filled_pixmap(int width, int height, const QColor& colour)
{
    QPixmap pixmap(width, height);
    pixmap.fill(colour);
    return pixmap;
}

// Reads the label's stored pixmap, not the screen, so an overlay above it has no influence. The
// centre is clear of the rounded corners.
QColor centre_colour(const QLabel* label)
{
    const QImage image = label->pixmap(Qt::ReturnByValue).toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

bool is_grey(const QColor& c)
{
    return c.red() == c.green() && c.green() == c.blue();
}

// Returns false on a timeout, so the caller has to assert the result. The condition is tested
// before the clock, and qWait() runs the event loop, without which animations and timers would
// stand still.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// Delivers the move at once, without waiting for the platform. The position comes from the real
// cursor, so the event agrees with what QCursor::pos() tells the card.
void send_mouse_move(QWidget* target)
{
    const QPoint global = QCursor::pos();
    QMouseEvent move(QEvent::MouseMove, target->mapFromGlobal(global), global, Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(target, &move);
}

// Outside the host window, which covers 100 to 499 in both directions.
const QPoint far_away(5000, 5000);

// A card on a shown host window, with the pointer parked outside every window.
class VisibleCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Parked before the window appears, since a pointer resting on the card would start the
        // hover by itself.
        QCursor::setPos(far_away);
        host = std::make_unique<CountingParent>();
        host->setGeometry(100, 100, 400, 400);
        // The host is the parent and owns the card, so the card is not deleted separately.
        card = new CardProbe(filled_pixmap(150, 200, QColor(200, 40, 40)), exe, QStringLiteral("Europe"),
                             host.get(), 1.0);
        // The card covers 50 to 199 across and 50 to 249 down, leaving a free border in the host
        // where the tests can place the pointer.
        card->move(50, 50);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }
    void TearDown() override
    {
        // Takes the card with it, so the card pointer is invalid from here on.
        host.reset();
        QCursor::setPos(far_away);
    }

    // Also lets Qt deliver the enter and leave events that the move causes, so a fade may already
    // be running on return.
    void point_at(QWidget* widget, QPoint local)
    {
        QCursor::setPos(widget->mapToGlobal(local));
        QCoreApplication::processEvents();
    }
    double opacity() const { return card->_overlay_opacity->opacity(); }
    bool fading() const { return card->_fade_anim->state() == QAbstractAnimation::Running; }
    // Both parts are needed: a running fade passes through intermediate values and still equals
    // its start value at first, so the opacity alone would not show that it has come to rest.
    bool settled_at(double value) const { return !fading() && qAbs(opacity() - value) < 1e-9; }

    const QString exe = QStringLiteral("/games/vorlan/bin/client.exe");
    std::unique_ptr<CountingParent> host;
    // Not owned; it is valid between SetUp() and TearDown().
    CardProbe* card = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// create_button

TEST(CreateButton, Variants)
{
    struct Case {
        const char* icon;
        QString style;
        const char* tooltip;
        bool has_icon;
        QString expected_style;
    };
    const QString custom = WHATSAPP_BUTTON_STYLESHEET;
    // A null style and an empty one both fall back to the standard button sheet, and an empty icon
    // path means no icon.
    const Case cases[] = {
        {"", QString(), "", false, BUTTON_STYLESHEET},
        {"", QString(""), "Join us", false, BUTTON_STYLESHEET},
        {"", custom, "", false, custom},
        {"assets/folder-open.png", QString(), "", true, BUTTON_STYLESHEET},
        {"assets/trash-can.png", custom, "Remove", true, custom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.icon);
        // The button is created without a parent, so the test has to own it.
        std::unique_ptr<QPushButton> button(
            create_button(QStringLiteral("Change"), QString::fromLatin1(c.icon), c.style, QString::fromLatin1(c.tooltip)));
        EXPECT_EQ(button->parent(), nullptr);
        EXPECT_EQ(button->text(), QStringLiteral("Change"));
        EXPECT_EQ(button->styleSheet(), c.expected_style);
        EXPECT_EQ(button->toolTip(), QString::fromLatin1(c.tooltip));
        EXPECT_EQ(button->icon().isNull(), !c.has_icon);
        if (c.has_icon) {
            EXPECT_EQ(button->iconSize(), QSize(24, 24));
        }
    }
}

TEST(CreateButton, MissingIconIsLoggedWithThePathAsGiven)
{
    LogCapture log;
    std::unique_ptr<QPushButton> button(create_button(QStringLiteral("Discord"), QStringLiteral("assets/no-such-icon.png")));

    EXPECT_TRUE(button->icon().isNull());
    EXPECT_EQ(button->styleSheet(), BUTTON_STYLESHEET);
    // Comparing the full list also shows that the missing icon is reported once and that nothing
    // else is logged.
    EXPECT_EQ(log.messages(), QStringList({"WARNING: Icon not found at path: assets/no-such-icon.png"}));
}

// ---------------------------------------------------------------------------------------------
// RoundedImageLabel

TEST(RoundedImageLabel, FitsTheImageCentredWithRoundedCorners)
{
    RoundedImageLabel label(QPixmap(), nullptr, 10);
    // The label has its size before it gets the pixmap, so the image is fitted to 100 by 100: 60
    // by 120 shrinks by 100/120 to 50 by 100. The stored pixmap has that fitted size, which makes
    // (49, 99) its last corner.
    label.resize(100, 100);
    label.show();
    label.setPixmap(filled_pixmap(60, 120, Qt::blue));

    const QImage shown = label.pixmap(Qt::ReturnByValue).toImage();
    EXPECT_EQ(shown.size(), QSize(50, 100));
    EXPECT_EQ(label.alignment(), Qt::AlignCenter);
    EXPECT_EQ(shown.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(shown.pixelColor(49, 99).alpha(), 0);
    EXPECT_EQ(shown.pixelColor(25, 50), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(0, 50), QColor(Qt::blue));  // the sides between the corners stay
}

TEST(RoundedImageLabel, ResizingScalesAfreshFromTheGivenPixmap)
{
    // A pattern that a shrink-and-grow round trip would blur.
    QPixmap source(120, 160);
    source.fill(Qt::white);
    {
        QPainter painter(&source);
        // Single black and white columns alternate, so detail lost in a small copy cannot come
        // back when that copy is enlarged.
        for (int x = 0; x < 120; x += 2)
            painter.fillRect(x, 0, 1, 160, Qt::black);
    }
    RoundedImageLabel label(source, nullptr, 8);
    label.show();
    label.resize(12, 16);
    label.resize(90, 120);

    // The reference is sized first and receives the source afterwards, so it is scaled from the
    // full image. The image comparison below is exact and would fail if the other label had
    // enlarged its 12 by 16 copy.
    RoundedImageLabel fresh(QPixmap(), nullptr, 8);
    fresh.resize(90, 120);
    fresh.show();
    fresh.setPixmap(source);

    EXPECT_EQ(label.pixmap(Qt::ReturnByValue).size(), QSize(90, 120));
    EXPECT_EQ(label.pixmap(Qt::ReturnByValue).toImage(), fresh.pixmap(Qt::ReturnByValue).toImage());
}

TEST(RoundedImageLabel, NullPixmapClearsAndZeroRadiusKeepsCorners)
{
    RoundedImageLabel label(filled_pixmap(40, 40, Qt::green), nullptr, 0);
    label.resize(40, 40);
    label.show();
    label.setPixmap(filled_pixmap(40, 40, Qt::green));
    EXPECT_EQ(label.pixmap(Qt::ReturnByValue).toImage().pixelColor(0, 0), QColor(Qt::green));

    // The null pixmap must also replace the remembered source, or the resize below would bring the
    // green image back.
    label.setPixmap(QPixmap());
    EXPECT_TRUE(label.pixmap(Qt::ReturnByValue).isNull());
    label.resize(60, 60);  // nothing to re-scale
    EXPECT_TRUE(label.pixmap(Qt::ReturnByValue).isNull());
}

// ---------------------------------------------------------------------------------------------
// GameCardWidget: construction

TEST(GameCard, SizesFollowTheScaleFactor)
{
    struct Row {
        int window_width;
        QSize card;
        int radius;
        int margins;
        int play_min_width;
        int play_height;
        double play_points;
    };
    // Pixel values drop their fractions: at 575, a height of 200 becomes 153.3 and then 153. The
    // play button's width fits 68 percent of the truncated card width, not its own full size times
    // the factor: 122 * 0.68 is 82.96 and gives 82, whereas 102 * 0.82 would give 83. The font has
    // a lower bound of 8 points, reached at 288 where 12 would shrink to 4.6.
    const Row rows[] = {
        {750, {150, 200}, 10, 14, 102, 42, 12.0},
        {575, {115, 153}, 7, 10, 78, 32, 9.2},
        // 150 * 0.82 is 122.99999999999999 in double precision.
        {615, {122, 164}, 8, 11, 82, 34, 9.84},
        {288, {57, 76}, 3, 5, 38, 16, 8.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.window_width);
        CardProbe card(filled_pixmap(150, 200, Qt::red), QStringLiteral("/g/client.exe"), QStringLiteral("One"), nullptr,
                       r.window_width / 750.0);
        EXPECT_EQ(card.size(), r.card);
        // Equal minimum and maximum sizes keep a layout from stretching or squeezing the card.
        EXPECT_EQ(card.minimumSize(), r.card);
        EXPECT_EQ(card.maximumSize(), r.card);
        EXPECT_EQ(card.original_size, r.card);
        EXPECT_EQ(card.image_label->corner_radius(), r.radius);
        EXPECT_EQ(card.play_overlay->styleSheet(),
                  QStringLiteral("background-color: rgba(20, 20, 20, 128); border-radius: %1px;").arg(r.radius));
        const QLayout* overlay_layout = card.play_overlay->layout();
        ASSERT_NE(overlay_layout, nullptr);
        EXPECT_EQ(overlay_layout->contentsMargins(), QMargins(r.margins, r.margins, r.margins, r.margins));
        EXPECT_EQ(overlay_layout->alignment(), Qt::AlignCenter);
        EXPECT_EQ(card.play_button->minimumWidth(), r.play_min_width);
        EXPECT_EQ(card.play_button->minimumHeight(), r.play_height);
        EXPECT_EQ(card.play_button->maximumHeight(), r.play_height);
        EXPECT_NEAR(card.play_button->font().pointSizeF(), r.play_points, 1e-9);
    }
}

TEST(GameCard, PlayButtonLooks)
{
    CardProbe card(filled_pixmap(150, 200, Qt::red), QStringLiteral("/g/client.exe"), QStringLiteral("One"));
    EXPECT_EQ(card.play_button->text(), QStringLiteral("PLAY"));
    EXPECT_EQ(card.play_button->styleSheet(), PLAY_BUTTON_RPG_STYLESHEET);
    EXPECT_EQ(card.play_button->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(card.play_button->font().family(), QStringLiteral("Segoe UI"));
    EXPECT_TRUE(card.play_button->font().bold());
    // As a child of the overlay the button fades with it, because a graphics effect covers a
    // widget together with its children.
    EXPECT_EQ(card.play_button->parentWidget(), card.play_overlay);
    EXPECT_EQ(card.play_button_widget(), card.play_button);
    EXPECT_EQ(card.card_exe_path(), QStringLiteral("/g/client.exe"));
    EXPECT_EQ(card.card_server_name(), QStringLiteral("One"));
    EXPECT_EQ(card.play_overlay->graphicsEffect(), card._overlay_opacity);
}

TEST(GameCard, PlayTextStaysLegibleOnSmallWindows)
{
    // Widths 476 (an 800 x 600 screen) and 288: the fixed height cannot hold the stored padding.
    for (double s : {476 / 750.0, 288 / 750.0}) {
        // At 476 the height of 42 becomes 26.66 and is cut to 26 pixels.
        CardProbe card(filled_pixmap(150, 200, Qt::red), QStringLiteral("/g/client.exe"), QStringLiteral("One"), nullptr, s);
        // The stored sheet stays complete in front, and the rule added at the end overrides its
        // padding.
        EXPECT_TRUE(card.play_button->styleSheet().startsWith(PLAY_BUTTON_RPG_STYLESHEET)) << s;
        EXPECT_TRUE(card.play_button->styleSheet().endsWith("QPushButton {\n    padding: 0px 2px;\n}\n")) << s;
    }
}

TEST(GameCard, GreyCopyIsEightBitGreyAndNullStaysNull)
{
    const QPixmap colour = filled_pixmap(30, 40, QColor(10, 200, 90));
    const QPixmap grey = CardProbe::_create_grayscale_pixmap(colour);
    const QImage image = grey.toImage();
    EXPECT_EQ(grey.size(), colour.size());
    EXPECT_TRUE(image.isGrayscale());
    EXPECT_TRUE(is_grey(image.pixelColor(15, 20)));
    EXPECT_EQ(colour.toImage().pixelColor(15, 20), QColor(10, 200, 90));  // the original is untouched
    // A card may be built from a null pixmap, so the conversion has to accept one.
    EXPECT_TRUE(CardProbe::_create_grayscale_pixmap(QPixmap()).isNull());
}

TEST(GameCard, StartsDisabledAndSwitchesLooks)
{
    CardProbe card(filled_pixmap(150, 200, QColor(200, 40, 40)), QStringLiteral("/g/client.exe"), QStringLiteral("One"));
    // This card is not shown, so the real pointer cannot start a fade during the test.
    EXPECT_FALSE(card.is_enabled);
    EXPECT_FALSE(card.is_play_enabled());
    EXPECT_EQ(card.cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(is_grey(centre_colour(card.image_label)));
    EXPECT_EQ(card._overlay_opacity->opacity(), 0.0);
    EXPECT_NE(card._fade_anim->state(), QAbstractAnimation::Running);

    card.set_enabled(true);
    EXPECT_TRUE(card.is_play_enabled());
    EXPECT_EQ(card.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(centre_colour(card.image_label), QColor(200, 40, 40));
    // Not visible, so the hover test is false and the overlay stays out.
    EXPECT_FALSE(card._cursor_inside_card());
    EXPECT_EQ(card._overlay_opacity->opacity(), 0.0);
    EXPECT_NE(card._fade_anim->state(), QAbstractAnimation::Running);

    card.set_enabled(false);
    EXPECT_EQ(card.cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(is_grey(centre_colour(card.image_label)));
    // The PLAY button is only faded, never disabled or hidden.
    EXPECT_TRUE(card.play_button->isEnabled());
    // Asks for isHidden() because isVisible() would be false for any child of a card that has not
    // been shown.
    EXPECT_FALSE(card.play_button->isHidden());
}

TEST(GameCard, NullPixmapStillGivesAWorkingCard)
{
    CardProbe card(QPixmap(), QStringLiteral("/g/client.exe"), QStringLiteral("One"));
    EXPECT_TRUE(card.grayscale_pixmap.isNull());
    EXPECT_TRUE(card.image_label->pixmap(Qt::ReturnByValue).isNull());
    card.set_enabled(true);
    // The spy has to be connected before the click, since it records nothing that was sent
    // earlier.
    QSignalSpy play(&card, &GameCardWidget::play_requested);
    card.play_button->click();
    EXPECT_EQ(play.count(), 1);
}

// ---------------------------------------------------------------------------------------------
// GameCardWidget: the fade

TEST(GameCard, FadeStartsOnlyPastTheThresholds)
{
    struct Case {
        bool show;
        double from;
        bool starts;
    };
    // Showing starts a fade below 0.99 and hiding starts one above 0.01; the limits themselves do
    // not. An overlay that is practically there already is left as it is.
    const Case cases[] = {
        {true, 0.0, true},   {true, 0.5, true},   {true, 0.989, true}, {true, 0.99, false},
        {true, 0.995, false}, {true, 1.0, false},  {false, 1.0, true},  {false, 0.5, true},
        {false, 0.011, true}, {false, 0.01, false}, {false, 0.005, false}, {false, 0.0, false},
    };
    CardProbe card(filled_pixmap(150, 200, Qt::red), QStringLiteral("/g/client.exe"), QStringLiteral("One"));
    card.set_enabled(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.show ? "show from " : "hide from ") << c.from);
        // Stopped before the opacity is set, since a running fade could overwrite the value.
        card._fade_anim->stop();
        card._overlay_opacity->setOpacity(c.from);
        if (c.show)
            card._show_overlay();
        else
            card._hide_overlay();
        EXPECT_EQ(card._fade_anim->state() == QAbstractAnimation::Running, c.starts);
        if (c.starts) {
            // The fade begins at the present opacity, so turning round halfway causes no jump.
            EXPECT_DOUBLE_EQ(card._fade_anim->startValue().toDouble(), c.from);
            EXPECT_DOUBLE_EQ(card._fade_anim->endValue().toDouble(), c.show ? 1.0 : 0.0);
        } else {
            EXPECT_DOUBLE_EQ(card._overlay_opacity->opacity(), c.from);
        }
    }
    card._fade_anim->stop();
}

TEST(GameCard, EachPassingCallRestartsTheFadeFromTheCurrentOpacity)
{
    CardProbe card(filled_pixmap(150, 200, Qt::red), QStringLiteral("/g/client.exe"), QStringLiteral("One"));
    card.set_enabled(true);
    card._show_overlay();
    // Jump into the fade instead of sleeping, so a busy machine cannot finish it first.
    card._fade_anim->setCurrentTime(40);
    const double midway = card._overlay_opacity->opacity();
    // The midway value has to lie between the two thresholds, or one of the calls below would
    // rightly start nothing.
    ASSERT_GT(midway, 0.2);
    ASSERT_LT(midway, 0.99);

    card._show_overlay();
    EXPECT_EQ(card._fade_anim->state(), QAbstractAnimation::Running);
    EXPECT_NEAR(card._fade_anim->startValue().toDouble(), midway, 1e-9);
    // No events have run since the call, so a restarted animation still stands at its beginning.
    EXPECT_EQ(card._fade_anim->currentTime(), 0);

    card._hide_overlay();
    EXPECT_NEAR(card._fade_anim->startValue().toDouble(), midway, 1e-9);
    EXPECT_DOUBLE_EQ(card._fade_anim->endValue().toDouble(), 0.0);
    // Lets the hiding fade run to its end, which shows that it arrives at exactly 0.
    ASSERT_TRUE(wait_until([&] { return card._fade_anim->state() != QAbstractAnimation::Running; }));
    EXPECT_DOUBLE_EQ(card._overlay_opacity->opacity(), 0.0);
}

// ---------------------------------------------------------------------------------------------
// GameCardWidget: hover, clicks, menu (on a shown window)

TEST_F(VisibleCard, HoverFollowsThePointerNotEnterAndLeaveEvents)
{
    card->set_enabled(true);
    EXPECT_TRUE(settled_at(0.0));

    // Onto the image, away from the button, before Qt has delivered any enter event for it.
    QCursor::setPos(card->mapToGlobal(QPoint(5, 5)));
    // Sent to the image and not to the card, so the reaction depends on the card's event filter
    // watching its children.
    send_mouse_move(card->image_label);
    EXPECT_TRUE(fading());
    ASSERT_TRUE(wait_until([&] { return settled_at(1.0); }));

    // A stray Leave while the pointer is still over the card changes nothing.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(card->play_overlay, &leave);
    EXPECT_TRUE(settled_at(1.0));

    // From the image onto the PLAY button: still inside the card.
    point_at(card->play_button, card->play_button->rect().center());
    send_mouse_move(card->play_button);
    EXPECT_TRUE(settled_at(1.0));

    // Out of the card's rectangle: the overlay fades out.
    point_at(host.get(), QPoint(10, 10));
    // The same kind of event as the stray one above now has an effect, because the card goes by
    // the pointer's position. It is sent explicitly so that the result does not depend on the
    // platform delivering its own.
    QApplication::sendEvent(card, &leave);
    EXPECT_TRUE(fading());
    ASSERT_TRUE(wait_until([&] { return settled_at(0.0); }));

    // An Enter with the pointer outside shows nothing either.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(card->image_label, &enter);
    EXPECT_TRUE(settled_at(0.0));
}

TEST_F(VisibleCard, EnablingUnderARestingPointerFadesIn)
{
    point_at(card, QPoint(20, 20));
    EXPECT_TRUE(card->_cursor_inside_card());
    EXPECT_TRUE(settled_at(0.0));  // disabled: the pointer changed nothing
    // The move does reach the disabled card, with the pointer inside, and still must not start a
    // fade.
    send_mouse_move(card);
    EXPECT_TRUE(settled_at(0.0));

    card->set_enabled(true);
    // No event was sent in between, so set_enabled() itself has to look at the pointer and start
    // the fade.
    EXPECT_TRUE(fading());
    EXPECT_DOUBLE_EQ(card->_fade_anim->endValue().toDouble(), 1.0);
    ASSERT_TRUE(wait_until([&] { return settled_at(1.0); }));
}

TEST_F(VisibleCard, DisablingMidFadeDropsTheOverlayAtOnce)
{
    point_at(card, QPoint(20, 20));
    card->set_enabled(true);
    ASSERT_TRUE(fading());
    // Moves the animation forward by hand, so the overlay is partly visible without waiting for
    // real time to pass.
    card->_fade_anim->setCurrentTime(50);
    ASSERT_GT(opacity(), 0.1);

    card->set_enabled(false);
    // Checked without waiting: disabling has to stop the animation and set the opacity to 0
    // itself, not fade out.
    EXPECT_TRUE(settled_at(0.0));
    send_mouse_move(card->image_label);
    EXPECT_TRUE(settled_at(0.0));
}

TEST_F(VisibleCard, HiddenWindowCountsAsPointerOutside)
{
    point_at(card, QPoint(20, 20));
    host->hide();
    // The pointer has not moved, so its position would still match the card; the hidden window is
    // what makes the answer false.
    EXPECT_FALSE(card->_cursor_inside_card());
    card->set_enabled(true);
    EXPECT_TRUE(settled_at(0.0));
}

TEST_F(VisibleCard, OverlayCoversTheWholeCardWhateverTheImage)
{
    card->deleteLater();
    card = new CardProbe(filled_pixmap(300, 100, Qt::yellow), exe, QStringLiteral("Wide"), host.get(), 1.0);
    // A child added to a parent that is already shown stays hidden until it is shown itself.
    card->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(card->play_overlay->geometry(), card->rect());
    EXPECT_EQ(card->image_label->geometry(), card->rect());
    // 300 by 100 has to fit into 150 by 200, so the width decides and halves both sides.
    EXPECT_EQ(card->image_label->pixmap(Qt::ReturnByValue).size(), QSize(150, 50));
    // The overlay stays above the image.
    const QObjectList& children = card->children();
    EXPECT_GT(children.indexOf(card->play_overlay), children.indexOf(card->image_label));
    // The 50 pixel strip of image lies in the middle of the 200 pixel card, at about 75 to 124, so
    // y = 20 is above both image and button and still belongs to the overlay.
    EXPECT_EQ(card->childAt(75, 20), card->play_overlay);
}

TEST_F(VisibleCard, PlayIsSentOnlyWhileEnabled)
{
    // Two spies tell apart a click that the button did not receive from one that the card decided
    // not to pass on.
    QSignalSpy play(card, &GameCardWidget::play_requested);
    QSignalSpy clicked(card->play_button, &QPushButton::clicked);

    QTest::mouseClick(card->play_button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);  // the filter let the click through
    EXPECT_EQ(play.count(), 0);

    card->set_enabled(true);
    QTest::mouseClick(card->play_button, Qt::LeftButton);
    // An ASSERT, because the next lines read the first record, which has to exist.
    ASSERT_EQ(play.count(), 1);
    EXPECT_EQ(play.at(0).at(0).toString(), exe);
    EXPECT_EQ(play.at(0).at(1).toString(), QStringLiteral("Europe"));

    card->set_enabled(false);
    QTest::mouseClick(card->play_button, Qt::LeftButton);
    EXPECT_EQ(play.count(), 1);
}

TEST_F(VisibleCard, PressesOutsidePlayGoOnToTheParent)
{
    card->set_enabled(true);
    // Near the corner, away from the PLAY button in the centre, which would take the press itself.
    QTest::mousePress(card, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    QTest::mouseRelease(card, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_EQ(host->presses, 1);
    // QTest sends the press straight to the image label although the overlay lies above it, so
    // this checks that the label passes it on too.
    QTest::mousePress(card->image_label, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    QTest::mouseRelease(card->image_label, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_EQ(host->presses, 2);
}

TEST_F(VisibleCard, EventFilterNeverConsumes)
{
    card->set_enabled(true);
    point_at(card, QPoint(20, 20));
    const QPoint local(20, 20);
    const QPoint global = card->mapToGlobal(local);
    // Covers the card and its three child widgets, each with the same six kinds of event. The
    // filter is called directly because its return value is the point: true would keep an event
    // from its target.
    for (QWidget* watched : {static_cast<QWidget*>(card), card->play_overlay, static_cast<QWidget*>(card->image_label),
                             static_cast<QWidget*>(card->play_button)}) {
        QMouseEvent move(QEvent::MouseMove, local, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QHoverEvent hover(QEvent::HoverMove, local, local);
        QEnterEvent enter(local, local, global);
        QEvent leave(QEvent::Leave);
        QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QContextMenuEvent context(QContextMenuEvent::Mouse, local, global);
        for (QEvent* event : std::initializer_list<QEvent*>{&move, &hover, &enter, &leave, &press, &context})
            EXPECT_FALSE(card->eventFilter(watched, event)) << watched->metaObject()->className() << " " << event->type();
    }
    // With the pointer inside an enabled card these events may have started a fade, which is ended
    // before the fixture is taken down.
    card->_fade_anim->stop();
}

namespace {

// With no menu opened the other fields keep their defaults, so icons means something only when
// opened is true.
struct MenuSeen {
    bool opened = false;
    QStringList entries;  // "-" for a separator
    bool icons = true;
    QString style_sheet;
};

// Sends a context menu event to the card; when a menu opens, records it and presses `keys` in it.
MenuSeen right_click(QWidget* card, const QList<Qt::Key>& keys)
{
    // Shared with the timer's function, so the record stays alive for as long as either side still
    // uses it.
    auto seen = std::make_shared<MenuSeen>();
    // Queued before the event is sent: if the menu runs its own event loop, sendEvent() does not
    // return until the menu closes, and the function has to run inside that loop.
    QTimer::singleShot(0, [seen, keys]() {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr)
            return;
        seen->opened = true;
        seen->style_sheet = menu->styleSheet();
        for (QAction* action : menu->actions()) {
            seen->entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
            if (!action->isSeparator() && action->icon().isNull())
                seen->icons = false;
        }
        for (Qt::Key key : keys)
            QTest::keyClick(menu, key);
        // A menu that the keys left open could otherwise keep its loop running and hold up the
        // test.
        if (menu->isVisible())
            menu->close();
    });
    const QPoint local(10, 10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, card->mapToGlobal(local));
    QApplication::sendEvent(card, &event);
    // If no menu opened, the timer is still waiting; it fires here and does not linger into the
    // next call.
    QCoreApplication::processEvents();
    return *seen;
}

}  // namespace

TEST_F(VisibleCard, NoMenuWhileDisabledAndNothingReachesTheParent)
{
    const MenuSeen seen = right_click(card, {Qt::Key_Escape});
    EXPECT_FALSE(seen.opened);
    // The card keeps the event even while disabled, so a right click on it cannot open a menu
    // belonging to the parent.
    EXPECT_EQ(host->context_menus, 0);
}

TEST_F(VisibleCard, MenuEntriesAndWhatEachSends)
{
    card->set_enabled(true);
    QSignalSpy folder(card, &GameCardWidget::open_folder_requested);
    QSignalSpy uninstall(card, &GameCardWidget::uninstall_requested);

    const MenuSeen dismissed = right_click(card, {Qt::Key_Escape});
    ASSERT_TRUE(dismissed.opened);
    EXPECT_EQ(dismissed.entries, QStringList({"Open Folder", "-", "Uninstall Client"}));
    EXPECT_TRUE(dismissed.icons);
    EXPECT_EQ(dismissed.style_sheet, CONTEXT_MENU_STYLESHEET);
    EXPECT_EQ(folder.count() + uninstall.count(), 0);
    EXPECT_EQ(host->context_menus, 0);

    // The first Down selects the first entry and Return triggers it.
    ASSERT_TRUE(right_click(card, {Qt::Key_Down, Qt::Key_Return}).opened);
    ASSERT_EQ(folder.count(), 1);
    // The executable's own folder, here a sub-folder of the game directory.
    EXPECT_EQ(folder.at(0).at(0).toString(), QDir::toNativeSeparators("/games/vorlan/bin"));
    EXPECT_EQ(uninstall.count(), 0);

    // Keyboard selection skips the separator, so the second Down goes from the first entry to the
    // last.
    ASSERT_TRUE(right_click(card, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}).opened);
    EXPECT_EQ(uninstall.count(), 1);
    EXPECT_EQ(folder.count(), 1);

    // A child's right click reaches the card's menu too.
    EXPECT_TRUE(right_click(card->image_label, {Qt::Key_Escape}).opened);
    EXPECT_EQ(host->context_menus, 0);
}

TEST_F(VisibleCard, VerifyFilesOnlyWhenOfferedAndItSendsItsRequest)
{
    card->set_enabled(true);
    QSignalSpy verify(card, &GameCardWidget::verify_requested);
    QSignalSpy folder(card, &GameCardWidget::open_folder_requested);
    card->set_verify_available(true);

    // The same keys that reached the uninstall entry in the shorter menu now land on the added
    // second entry, ahead of the separator.
    const MenuSeen offered = right_click(card, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return});
    ASSERT_TRUE(offered.opened);
    EXPECT_EQ(offered.entries, QStringList({"Open Folder", "Verify Files", "-", "Uninstall Client"}));
    EXPECT_TRUE(offered.icons);
    EXPECT_EQ(verify.count(), 1);
    EXPECT_EQ(folder.count(), 0);

    // Withdrawing the offer has to show in the next menu, so the entry cannot be fixed once it has
    // been added.
    card->set_verify_available(false);
    EXPECT_EQ(right_click(card, {Qt::Key_Escape}).entries, QStringList({"Open Folder", "-", "Uninstall Client"}));
}
