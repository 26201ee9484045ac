// Enter on buttons, and the focus mark that follows the keyboard focus.
#include "ui/keyboard_access.h"

#include "ui/styles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>

namespace {

// Outside dialogs a push button takes only Space; players expect Enter to press it too.
class EnterPresses : public QObject {
public:
    using QObject::QObject;

    // Returning true ends the event here; returning false lets the button handle it as usual,
    // which is how Space keeps working.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Enter on the number pad arrives with KeypadModifier set, so that bit is masked out
        // before the test. Any other modifier, as in Ctrl+Enter, leaves the key to the button.
        if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // The cast needs no check because make_keyboard_operable() installs this filter on a
        // QAbstractButton only.
        auto* button = static_cast<QAbstractButton*>(watched);
        if (button->isEnabled())
            button->click();
        return true;
    }
};

}  // namespace

void make_keyboard_operable(QAbstractButton* button)
{
    button->setFocusPolicy(Qt::TabFocus);
    // The filter is a child of the button, so it is deleted together with it.
    button->installEventFilter(new EnterPresses(button));
}

QFrame* make_focus_frame(QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("focusMark"));
    frame->setStyleSheet(FOCUS_MARK_STYLESHEET);
    frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    frame->setFocusPolicy(Qt::NoFocus);
    frame->hide();
    return frame;
}

namespace {

// The window's own controls, and the buttons of the boxes it opens.
bool marked_by_window(QWidget* focused, QWidget* window)
{
    if (focused->window() == window)
        return true;
    // In another window only buttons qualify, so a text field in a dialog gets no mark.
    if (!qobject_cast<QAbstractButton*>(focused))
        return false;
    // parentWidget() goes on across window borders, so the walk from a message box's button passes
    // the box and reaches the window that owns it.
    for (QWidget* ancestor = focused->parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget())
        if (ancestor == window)
            return true;
    return false;
}

}  // namespace

FocusMark::FocusMark(QWidget* window) : QObject(window), window_(window)
{
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
}

void FocusMark::follow(QWidget* focused)
{
    // The filter leaves the old control before the new one is examined, so at most one control is
    // watched. A control that was destroyed has already cleared `target_`.
    if (target_)
        target_->removeEventFilter(this);
    target_ = nullptr;
    const bool ours = focused != nullptr && focused != window_ && marked_by_window(focused, window_) &&
                      !focused->property(kDrawsOwnFocusMark).toBool();
    if (!ours) {
        if (frame_)
            frame_->hide();
        return;
    }
    // The first focus creates the frame; so does the first one after a marked control was
    // destroyed and took the frame with it.
    if (!frame_)
        frame_ = make_focus_frame(focused);
    // Changing the parent hides a widget, so show() has to follow; raise() then puts the frame
    // above the control's other children.
    frame_->setParent(focused);
    frame_->setGeometry(focused->rect());
    frame_->show();
    frame_->raise();
    target_ = focused;
    focused->installEventFilter(this);
}

bool FocusMark::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == target_ && event->type() == QEvent::Resize && frame_)
        frame_->setGeometry(target_->rect());
    // The resize is only observed; the control must still receive it.
    return false;
}
