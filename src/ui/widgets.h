// Widgets of the launcher: the text-button factory, the rounded image and the play card.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSize>
#include <QString>
#include <QWidget>

class QContextMenuEvent;
class QFrame;
class QFileDialog;
class QMessageBox;
class QEvent;
class QGraphicsOpacityEffect;
class QMouseEvent;
class QPropertyAnimation;
class QResizeEvent;

// A tool tip that shows `text` as it is: Qt renders a tool tip that looks like markup as rich text,
// so such a text is escaped into a paragraph that keeps its spaces and line breaks.
QString plain_tool_tip(const QString& text);

// A text button, optionally with an icon from the resource directory, a stylesheet
// (BUTTON_STYLESHEET when absent or empty) and a tool tip. No parent. Tab reaches it, Space and
// Enter press it.
QPushButton* create_button(const QString& text, const QString& icon_path = QString(),
                           const QString& style_sheet = QString(), const QString& tooltip = QString());

// Keeps `box` at least `width` pixels wide, also after QMessageBox has fixed its own size on showing.
void hold_minimum_width(QMessageBox& box, int width);

// The folder chooser. Qt's own dialog (used where the desktop offers none) would inherit the
// window's light text on its light background; it gets colours of its own, the rest of the
// application keeps its style.
QString choose_existing_directory(QWidget* parent, const QString& title, const QString& start_dir);

// A centred label that shows its pixmap scaled to fit its own size, with rounded corners.
// Every re-scale starts from the pixmap last given, so resizing never degrades the image.
class RoundedImageLabel : public QLabel {
    Q_OBJECT
public:
    explicit RoundedImageLabel(const QPixmap& pixmap = QPixmap(), QWidget* parent = nullptr, int corner_radius = 10);

    // Hides QLabel::setPixmap on purpose: callers through this type get the scaled, rounded image.
    void setPixmap(const QPixmap& pixmap);

    int corner_radius() const { return _corner_radius; }
    const QPixmap& source_pixmap() const { return original_pixmap; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    QPixmap _roundedPixmap(const QPixmap& p) const;

private:
    void show_fitted(const QSize& size);

    // A null pixmap stands for "absent": nothing to show.
    QPixmap original_pixmap;
    int _corner_radius;
};

// One server's play card: a rounded portrait image, grey while play is not allowed, and, while
// enabled and under the pointer, a translucent overlay with a PLAY button that fades in and out.
// The card only reports what the user chose; the window decides what happens.
// By keyboard: Tab reaches PLAY (the card then shows its focus mark, and its overlay while play is
// allowed), Enter or Space plays, the menu key or Shift+F10 opens the card's menu.
class GameCardWidget : public QWidget {
    Q_OBJECT
public:
    GameCardWidget(const QPixmap& pixmap, const QString& exe_path, const QString& server_name,
                   QWidget* parent = nullptr, double scale_factor = 1.0);

    // Switches between the grey, inert look and the colour look that reacts to the pointer.
    void set_enabled(bool enabled);
    // Offers "Verify Files" in the card's menu (only an installation with a recorded index can be verified).
    void set_verify_available(bool available) { verify_available = available; }
    bool is_verify_available() const { return verify_available; }

    bool is_play_enabled() const { return is_enabled; }
    const QString& card_exe_path() const { return exe_path; }
    const QString& card_server_name() const { return server_name; }
    QPushButton* play_button_widget() const { return play_button; }

Q_SIGNALS:
    void play_requested(const QString& exe_path, const QString& server_name);
    void open_folder_requested(const QString& path);
    void uninstall_requested();
    void verify_requested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

    static QPixmap _create_grayscale_pixmap(const QPixmap& pixmap);
    bool _cursor_inside_card() const;
    void _sync_hover_state();
    void _show_overlay();
    void _hide_overlay();
    // Opens the card's menu at `pos` (card coordinates), unless the card is disabled.
    void open_menu(const QPoint& pos);
    // Whether the keyboard focus is on PLAY.
    bool keyboard_on_play() const;
    // Says through the accessibility interface whether PLAY can be used now.
    void describe_play_state();

    QString exe_path;
    QString server_name;
    bool is_enabled = false;
    bool verify_available = false;
    QSize original_size;
    QPixmap original_pixmap;
    QPixmap grayscale_pixmap;
    RoundedImageLabel* image_label = nullptr;
    QWidget* play_overlay = nullptr;
    QPushButton* play_button = nullptr;
    QGraphicsOpacityEffect* _overlay_opacity = nullptr;
    QPropertyAnimation* _fade_anim = nullptr;
    // Rings the whole card while PLAY has the keyboard focus.
    QFrame* focus_mark = nullptr;
    // Whether PLAY's focus came from the keyboard (Tab), not from a window becoming active.
    bool keyboard_focus = false;
};
