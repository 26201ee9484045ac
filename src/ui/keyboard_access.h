// Keyboard use of the window: buttons that Tab reaches and Enter presses, and the focus mark.
#pragma once

#include <QObject>
#include <QPointer>

class QAbstractButton;
class QFrame;
class QWidget;

// Lets the keyboard reach and press `button`: Tab and Shift+Tab reach it, Space and Enter press it.
// A mouse click does not move the focus to it, so the focus mark shows only where the keyboard is.
void make_keyboard_operable(QAbstractButton* button);

// A widget that draws its own focus mark (the play card, whose mark covers the whole card) says
// so through this property; FocusMark then leaves it alone.
inline constexpr char kDrawsOwnFocusMark[] = "draws_own_focus_mark";

// A frame styled by FOCUS_MARK_STYLESHEET, the frame's object name "focusMark", made for `parent`
// and hidden; it never takes mouse events.
QFrame* make_focus_frame(QWidget* parent);

// Draws the focus mark over whichever control of `window` holds the keyboard focus.
class FocusMark : public QObject {
    Q_OBJECT
public:
    explicit FocusMark(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(QWidget* focused);

    QWidget* window_;
    // The frame lives inside the control it marks, so it goes when that control goes.
    QPointer<QFrame> frame_;
    QPointer<QWidget> target_;
};
