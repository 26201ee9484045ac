// The text-button factory, RoundedImageLabel and the play card GameCardWidget.
#include "ui/widgets.h"

#include "core/logging.h"
#include "ui/keyboard_access.h"
#include "ui/styles.h"
#include "ui/utils.h"

#include <QAction>
#include <QTextDocument>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QEasingCurve>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Widens a message box again whenever it fixes itself narrower than its minimum: QMessageBox sets
// a fixed size from its own measure when shown, and rebuilds its layout on style changes, so
// neither a minimum width nor a spacer in the layout lasts.
class MinimumWidthKeeper : public QObject {
public:
    MinimumWidthKeeper(QMessageBox& box, int width) : QObject(&box), width_(width) { box.installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::Resize && box->width() < width_) {
            QLayout* layout = box->layout();
            const int height = layout != nullptr && layout->hasHeightForWidth()
                ? std::max(layout->totalHeightForWidth(width_), layout->totalMinimumSize().height())
                : box->height();
            box->setFixedSize(width_, height);
        }
        return false;
    }

private:
    int width_;
};

}  // namespace

void hold_minimum_width(QMessageBox& box, int width)
{
    box.setMinimumWidth(width);
    new MinimumWidthKeeper(box, width);
}

QString choose_existing_directory(QWidget* parent, const QString& title, const QString& start_dir)
{
    QFileDialog dialog(parent, title, start_dir);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setStyleSheet(FOLDER_DIALOG_STYLESHEET);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

QString plain_tool_tip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

QPushButton* create_button(const QString& text, const QString& icon_path, const QString& style_sheet,
                           const QString& tooltip)
{
    auto* button = new QPushButton(text);
    if (!icon_path.isEmpty()) {
        const QString resolved = resource_path(icon_path);
        if (QFileInfo::exists(resolved)) {
            button->setIcon(QIcon(resolved));
            // Icons are drawn at 24 px; they stay that size on every window width.
            button->setIconSize(QSize(24, 24));
        } else {
            LOG_WARNING(QStringLiteral("Icon not found at path: %1").arg(icon_path));
        }
    }
    button->setStyleSheet(style_sheet.isEmpty() ? BUTTON_STYLESHEET : style_sheet);
    if (!tooltip.isEmpty())
        button->setToolTip(tooltip);
    make_keyboard_operable(button);
    return button;
}

// ---------------------------------------------------------------------------------------------
// RoundedImageLabel

RoundedImageLabel::RoundedImageLabel(const QPixmap& pixmap, QWidget* parent, int corner_radius)
    : QLabel(parent), _corner_radius(corner_radius)
{
    setAlignment(Qt::AlignCenter);
    if (!pixmap.isNull())
        setPixmap(pixmap);
}

void RoundedImageLabel::setPixmap(const QPixmap& pixmap)
{
    original_pixmap = pixmap;
    if (pixmap.isNull()) {
        QLabel::setPixmap(QPixmap());
        return;
    }
    if (size().isValid() && !size().isEmpty())
        show_fitted(size());
    else
        QLabel::setPixmap(_roundedPixmap(pixmap));
}

void RoundedImageLabel::resizeEvent(QResizeEvent* event)
{
    if (!original_pixmap.isNull())
        show_fitted(event->size());
    QLabel::resizeEvent(event);
}

void RoundedImageLabel::show_fitted(const QSize& size)
{
    const QPixmap scaled = original_pixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QLabel::setPixmap(_roundedPixmap(scaled));
}

QPixmap RoundedImageLabel::_roundedPixmap(const QPixmap& p) const
{
    if (p.isNull() || _corner_radius <= 0)
        return p;

    QPixmap mask(p.size());
    mask.fill(Qt::transparent);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::black);
        painter.setPen(Qt::NoPen);
        QPainterPath path;
        path.addRoundedRect(QRectF(mask.rect()), _corner_radius, _corner_radius);
        painter.drawPath(path);
    }

    QPixmap result(p.size());
    result.fill(Qt::transparent);
    {
        QPainter painter(&result);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawPixmap(0, 0, p);
        // Keeps the image only where the mask is opaque: soft, transparent corners.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawPixmap(0, 0, mask);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// GameCardWidget

GameCardWidget::GameCardWidget(const QPixmap& pixmap, const QString& exe_path, const QString& server_name,
                               QWidget* parent, double scale_factor)
    : QWidget(parent), exe_path(exe_path), server_name(server_name)
{
    const double s = scale_factor;
    // Card sizes truncate toward zero without a floor, unlike the window's pixel rule.
    original_size = QSize(static_cast<int>(150 * s), static_cast<int>(200 * s));
    setFixedSize(original_size);

    original_pixmap = pixmap;
    grayscale_pixmap = _create_grayscale_pixmap(pixmap);

    auto* stack = new QStackedLayout(this);
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->setContentsMargins(0, 0, 0, 0);
    setAccessibleName(server_name);

    const int radius = static_cast<int>(10 * s);
    image_label = new RoundedImageLabel(grayscale_pixmap, this, radius);
    image_label->setObjectName(QStringLiteral("cardImage"));
    image_label->setMouseTracking(true);
    image_label->setAccessibleName(server_name);
    stack->addWidget(image_label);

    play_overlay = new QWidget(this);
    play_overlay->setObjectName(QStringLiteral("cardOverlay"));
    play_overlay->setAttribute(Qt::WA_StyledBackground);
    play_overlay->setStyleSheet(
        QStringLiteral("background-color: rgba(20, 20, 20, 128); border-radius: %1px;").arg(radius));
    play_overlay->setMouseTracking(true);
    stack->addWidget(play_overlay);
    play_overlay->raise();

    auto* overlay_layout = new QVBoxLayout(play_overlay);
    const int margin = static_cast<int>(14 * s);
    overlay_layout->setContentsMargins(margin, margin, margin, margin);
    // Aligning the layout itself keeps the button at its natural size in the middle.
    overlay_layout->setAlignment(Qt::AlignCenter);

    play_button = new QPushButton(QStringLiteral("PLAY"), play_overlay);
    play_button->setObjectName(QStringLiteral("playButton"));
    play_button->setStyleSheet(PLAY_BUTTON_RPG_STYLESHEET);
    play_button->setCursor(Qt::PointingHandCursor);
    play_button->setMinimumWidth(static_cast<int>(original_size.width() * 0.68));
    play_button->setFixedHeight(static_cast<int>(42 * s));
    QFont font(QStringLiteral("Segoe UI"));
    font.setBold(true);
    font.setPointSizeF(std::max(8.0, 12 * s));
    play_button->setFont(font);
    // Small cards are too low for the stored 8px padding and 2px borders; the narrow card also
    // needs the side padding gone.
    play_button->setStyleSheet(fit_button_padding(PLAY_BUTTON_RPG_STYLESHEET, play_button->height(),
                                                  QFontMetrics(font).height() + 2 * 8 + 2 * 2, 2));
    overlay_layout->addWidget(play_button);
    make_keyboard_operable(play_button);
    play_button->setProperty(kDrawsOwnFocusMark, true);
    // Outside the stack: it lies over the card's edge, above the overlay, only while PLAY has the focus.
    focus_mark = make_focus_frame(this);
    focus_mark->setGeometry(rect());
    // The button stays clickable on a disabled card (it is only faded out), so the click checks.
    connect(play_button, &QPushButton::clicked, this, [this]() {
        if (is_enabled)
            Q_EMIT play_requested(this->exe_path, this->server_name);
    });

    _overlay_opacity = new QGraphicsOpacityEffect(play_overlay);
    _overlay_opacity->setOpacity(0.0);
    play_overlay->setGraphicsEffect(_overlay_opacity);

    _fade_anim = new QPropertyAnimation(_overlay_opacity, "opacity", this);
    _fade_anim->setDuration(140);
    _fade_anim->setEasingCurve(QEasingCurve::OutCubic);

    // Enter and leave events are unreliable across the stacked children, so every pointer move
    // over any of them re-tests the pointer against the card's rectangle.
    for (QWidget* watched : {static_cast<QWidget*>(this), play_overlay, static_cast<QWidget*>(image_label),
                             static_cast<QWidget*>(play_button)}) {
        watched->setMouseTracking(true);
        watched->installEventFilter(this);
    }

    set_enabled(false);
}

QPixmap GameCardWidget::_create_grayscale_pixmap(const QPixmap& pixmap)
{
    if (pixmap.isNull())
        return pixmap;
    return QPixmap::fromImage(pixmap.toImage().convertToFormat(QImage::Format_Grayscale8));
}

void GameCardWidget::set_enabled(bool enabled)
{
    is_enabled = enabled;
    describe_play_state();
    if (enabled) {
        image_label->setPixmap(original_pixmap);
        setCursor(Qt::PointingHandCursor);
        // A card enabled under a resting pointer, or with PLAY focused, shows its overlay at once.
        if (_cursor_inside_card() || keyboard_on_play())
            _show_overlay();
    } else {
        image_label->setPixmap(grayscale_pixmap);
        setCursor(Qt::ArrowCursor);
        _fade_anim->stop();
        _overlay_opacity->setOpacity(0.0);
    }
}

bool GameCardWidget::_cursor_inside_card() const
{
    if (!isVisible())
        return false;
    return rect().contains(mapFromGlobal(QCursor::pos()));
}

void GameCardWidget::describe_play_state()
{
    if (is_enabled) {
        play_button->setAccessibleName(QStringLiteral("Play on %1").arg(server_name));
        play_button->setAccessibleDescription(
            QStringLiteral("Enter starts the game. The menu key or Shift+F10 offers Open Folder and Uninstall Client."));
    } else {
        play_button->setAccessibleName(QStringLiteral("%1: not available now").arg(server_name));
        play_button->setAccessibleDescription(
            QStringLiteral("Play becomes available once the game is installed and up to date."));
    }
}

bool GameCardWidget::keyboard_on_play() const
{
    return keyboard_focus && play_button->hasFocus();
}

void GameCardWidget::_sync_hover_state()
{
    if (is_enabled && (_cursor_inside_card() || keyboard_on_play()))
        _show_overlay();
    else
        _hide_overlay();
}

void GameCardWidget::_show_overlay()
{
    if (_overlay_opacity->opacity() >= 0.99)
        return;
    play_overlay->raise();
    focus_mark->raise();
    _fade_anim->stop();
    _fade_anim->setStartValue(_overlay_opacity->opacity());
    _fade_anim->setEndValue(1.0);
    _fade_anim->start();
}

void GameCardWidget::_hide_overlay()
{
    if (_overlay_opacity->opacity() <= 0.01)
        return;
    _fade_anim->stop();
    _fade_anim->setStartValue(_overlay_opacity->opacity());
    _fade_anim->setEndValue(0.0);
    _fade_anim->start();
}

bool GameCardWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == play_button) {
        if (event->type() == QEvent::FocusIn) {
            // A window that becomes active hands its first control the focus; that is no keyboard use.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            keyboard_focus = keyboard_focus || reason != Qt::ActiveWindowFocusReason;
            if (!keyboard_focus)
                return QWidget::eventFilter(watched, event);
            focus_mark->setGeometry(rect());
            focus_mark->show();
            focus_mark->raise();
            // A card beyond the visible part of the server row scrolls into view.
            for (QWidget* ancestor = parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget()) {
                if (auto* area = qobject_cast<QScrollArea*>(ancestor)) {
                    area->ensureWidgetVisible(this);
                    break;
                }
            }
            _sync_hover_state();
        } else if (event->type() == QEvent::FocusOut) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
                keyboard_focus = false;
            focus_mark->hide();
            _sync_hover_state();
        } else if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
                open_menu(rect().center());
                return true;
            }
        }
    }
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::HoverMove:
    case QEvent::Enter:
    case QEvent::Leave:
        _sync_hover_state();
        break;
    default:
        break;
    }
    // Only watching: every event still reaches its target.
    return QWidget::eventFilter(watched, event);
}

void GameCardWidget::enterEvent(QEvent* event)
{
    _sync_hover_state();
    QWidget::enterEvent(event);
}

void GameCardWidget::leaveEvent(QEvent* event)
{
    _sync_hover_state();
    QWidget::leaveEvent(event);
}

void GameCardWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    play_overlay->raise();
    focus_mark->setGeometry(rect());
    focus_mark->raise();
}

void GameCardWidget::contextMenuEvent(QContextMenuEvent* event)
{
    // Accepted and dropped: a disabled card offers no menu, and neither does its parent. A menu
    // asked for by keyboard opens over the card's middle, not where the pointer happens to be.
    open_menu(event->reason() == QContextMenuEvent::Keyboard ? rect().center() : event->pos());
}

void GameCardWidget::open_menu(const QPoint& pos)
{
    if (!is_enabled)
        return;

    const QString folder = QDir::toNativeSeparators(QFileInfo(exe_path).path());
    auto icon_for = [](const QString& relative) {
        const QString path = resource_path(relative);
        return QFileInfo::exists(path) ? QIcon(path) : QIcon();
    };

    // On the heap and guarded: should the card be destroyed while the menu runs its own event
    // loop, the menu goes with it and exec() returns safely.
    QPointer<QMenu> menu = new QMenu(this);
    menu->setStyleSheet(CONTEXT_MENU_STYLESHEET);
    QAction* open_action = menu->addAction(icon_for(QStringLiteral("assets/folder-open.png")),
                                           QStringLiteral("Open Folder"));
    QAction* verify_action = verify_available ? menu->addAction(icon_for(QStringLiteral("assets/file-check.png")),
                                                                QStringLiteral("Verify Files"))
                                              : nullptr;
    menu->addSeparator();
    QAction* uninstall_action = menu->addAction(icon_for(QStringLiteral("assets/trash-can.png")),
                                                QStringLiteral("Uninstall Client"));

    QPointer<GameCardWidget> alive(this);
    QAction* chosen = menu->exec(mapToGlobal(pos));
    if (alive.isNull())
        return;
    const bool open_chosen = chosen != nullptr && chosen == open_action;
    const bool uninstall_chosen = chosen != nullptr && chosen == uninstall_action;
    const bool verify_chosen = chosen != nullptr && chosen == verify_action;
    delete menu.data();
    // Emitted after the menu has closed, so a handler may open its own modal box.
    if (open_chosen)
        Q_EMIT open_folder_requested(folder);
    else if (uninstall_chosen)
        Q_EMIT uninstall_requested();
    else if (verify_chosen)
        Q_EMIT verify_requested();
}

void GameCardWidget::mousePressEvent(QMouseEvent* event)
{
    // The base handling ignores the press, so it reaches the parent (the window drags on it).
    QWidget::mousePressEvent(event);
}
