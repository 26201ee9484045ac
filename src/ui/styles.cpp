// The launcher's stylesheet constants and the rules that fit them to the window's scale factor.
#include "ui/styles.h"

#include <algorithm>
#include <cmath>

// Every declaration stands on a line of its own, written "name: value;". The scaling rules below
// find declarations by exactly that form, so keep it when editing a constant.

const QString MAIN_WINDOW_STYLESHEET = QStringLiteral(R"(QWidget#MainWindow {
    background-color: transparent;
}
QFrame#mainContainer {
    border-radius: 10px;
}
QWidget {
    color: #dcdcdc;
    font-family: "Segoe UI", sans-serif;
    font-size: 14px;
}
)");

// Of these sizes, scaled_stylesheet changes only the 14px title font; the corner radii and the
// left padding match none of its rules.
const QString TITLE_BAR_STYLESHEET = QStringLiteral(R"(QWidget#titleBar {
    background-color: #202020;
    border-top-left-radius: 10px;
    border-top-right-radius: 10px;
    border-bottom: 1px solid #3d3f42;
}
QLabel#titleLabel {
    color: #dcdcdc;
    font-weight: bold;
    font-size: 14px;
    padding-left: 5px;
}
)");

// The order of the rules matters: a pressed button is usually hovered as well, and between equally
// specific rules the later one wins, so :pressed follows :hover. The close button needs a :pressed
// rule of its own because its #closeButton:hover rule outranks the general :pressed rule.
const QString WINDOW_CONTROL_BUTTON_STYLESHEET = QStringLiteral(R"(QPushButton {
    background-color: transparent;
    border: none;
    font-family: "Segoe UI Symbol", "Arial";
    font-size: 16px;
    font-weight: bold;
    color: #a0a0a0;
    border-radius: 0px;
}
QPushButton:hover {
    background-color: rgba(255, 255, 255, 0.1);
    color: white;
}
QPushButton#closeButton:hover {
    background-color: #e81123;
    color: white;
}
QPushButton:pressed {
    background-color: rgba(255, 255, 255, 0.05);
}
QPushButton#closeButton:pressed {
    background-color: #f1707a;
}
)");

// The selectors depend on object names. updateTextLabel is also the name by which set_banner_text
// finds the label, so a new name has to be changed in both places.
const QString LAUNCHER_UPDATE_WIDGET_STYLESHEET = QStringLiteral(R"(QFrame#launcherUpdateWidget {
    background-color: #3e382b;
    border: 1px solid #c59821;
    border-radius: 6px;
    margin-bottom: 10px;
}
QLabel#updateTextLabel {
    font-size: 14px;
    font-weight: bold;
    color: #dcdcdc;
    background-color: transparent;
}
)");

// QLabel derives from QFrame, so labels inside the frame match this rule too, unless their own
// sheet overrides a property. The single 12px padding matches no scaling rule and stays fixed.
const QString STATUS_FRAME_STYLESHEET = QStringLiteral(R"(QFrame {
    background-color: rgba(58, 58, 58, 0.8);
    border: 1px solid #555555;
    border-radius: 8px;
    padding: 12px;
}
)");

// The 4px outer radius less the 1px border leaves an inner corner of 3px, the radius the prefix
// label uses on its left side.
const QString GAME_DIR_CONTAINER_STYLESHEET = QStringLiteral(R"(QWidget#gameDirContainer {
    background-color: #1a1a1a;
    border: 1px solid #111;
    border-radius: 4px;
}
)");

// border-right has to follow "border: none", which would otherwise clear the dividing line again.
const QString GAME_DIR_PREFIX_LABEL_STYLESHEET = QStringLiteral(R"(QLabel {
    background-color: #2c2c2e;
    color: #a0a0a0;
    padding: 8px 12px;
    font-size: 13px;
    font-weight: bold;
    border-top-left-radius: 3px;
    border-bottom-left-radius: 3px;
    border: none;
    border-right: 1px solid #3d3f42;
}
)");

// Its vertical padding is 8px like the prefix label's, and both go through the same scaling, so
// the two texts stay level: at a scale of 0.75 each gets 6px.
const QString GAME_DIR_LABEL_STYLESHEET = QStringLiteral(R"(QLabel {
    background-color: transparent;
    color: #dcdcdc;
    border: none;
    padding: 8px;
    font-size: 13px;
}
)");

// Added to the window control buttons' sheet: the settings button opens its menu without an arrow.
const QString SETTINGS_BUTTON_STYLESHEET = QStringLiteral(R"(QPushButton::menu-indicator {
    image: none;
    width: 0px;
}
)");

// The title bar's settings menu, in the colours of the play cards' context menu; checked entries
// show their mark in the accent blue.
const QString SETTINGS_MENU_STYLESHEET = QStringLiteral(R"(QMenu {
    background-color: #2a2c2e;
    color: #dcdcdc;
    border: 1px solid #1a1a1a;
    border-radius: 4px;
    padding: 4px;
    font-size: 13px;
}
QMenu::section {
    color: #a0a0a0;
    padding: 6px 10px;
    font-size: 11px;
}
QMenu::item {
    padding: 6px 40px 6px 28px;
    border-radius: 4px;
}
QMenu::item:selected {
    background-color: #3e84d4;
    color: #ffffff;
}
QMenu::indicator {
    width: 12px;
    height: 12px;
    left: 8px;
}
QMenu::indicator:checked {
    background-color: #3e84d4;
    border: 2px solid #dcdcdc;
    border-radius: 6px;
}
)");

// The four-part item padding matches no scaling rule, so scaled_stylesheet changes only the font
// size and the 4px corners here.
const QString CONTEXT_MENU_STYLESHEET = QStringLiteral(R"(QMenu {
    background-color: #2a2c2e;
    color: #dcdcdc;
    border: 1px solid #1a1a1a;
    border-radius: 4px;
    padding: 4px;
    font-size: 13px;
}
QMenu::item {
    padding: 8px 50px 8px 0px;
    border-radius: 4px;
}
QMenu::item:selected {
    background-color: #3e84d4;
    color: #ffffff;
}
QMenu::separator {
    height: 1px;
    background-color: #444444;
    margin-top: 4px;
    margin-bottom: 4px;
    margin-left: 10px;
    margin-right: 10px;
}
)");

// The pressed gradient is the normal one with its two stops swapped, which makes the button look
// pushed in. Font size, padding and corners are all written in forms that scaled_stylesheet
// recognises.
const QString BUTTON_STYLESHEET = QStringLiteral(R"(QPushButton {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #4c6a8c, stop: 1 #2a415a);
    color: #dcdcdc;
    border: 1px solid #1a2432;
    padding: 10px 20px;
    border-radius: 4px;
    font-size: 14px;
    font-weight: bold;
}
QPushButton:hover {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #5a7ea8, stop: 1 #3a5b7f);
    color: #ffffff;
}
QPushButton:pressed {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #2a415a, stop: 1 #4c6a8c);
}
QPushButton:disabled {
    background-color: #3d3f42;
    color: #7d7f82;
    border: 1px solid #2a2c2e;
}
)");

// Padding, font size and corners equal those of BUTTON_STYLESHEET, so both kinds of button scale
// to the same measurements.
const QString WHATSAPP_BUTTON_STYLESHEET = QStringLiteral(R"(QPushButton {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #40c057, stop: 1 #2f9e44);
    color: white;
    border: 1px solid #2b8a3e;
    padding: 10px 20px;
    border-radius: 4px;
    font-size: 14px;
    font-weight: bold;
}
QPushButton:hover {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #51cf66, stop: 1 #37b24d);
}
QPushButton:pressed {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #2f9e44, stop: 1 #40c057);
}
QPushButton:disabled {
    background-color: #3d3f42;
    color: #7d7f82;
    border: 1px solid #2a2c2e;
}
)");

// The 12px 24px padding is the one that two scaling rules can change in turn; scaled_stylesheet
// shows the numbers.
const QString UPDATE_BUTTON_STYLESHEET = QStringLiteral(R"(QPushButton {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #94b420, stop: 1 #708a1c);
    color: white;
    border: 1px solid #4a5a17;
    padding: 12px 24px;
    border-radius: 4px;
    font-size: 16px;
    font-weight: bold;
}
QPushButton:hover {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #a4c52a, stop: 1 #809e20);
}
QPushButton:pressed {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #708a1c, stop: 1 #94b420);
}
QPushButton:disabled {
    background-color: #3d3f42;
    color: #7d7f82;
    border: 1px solid #2a2c2e;
}
)");

// Uses the padding, border width and font size of UPDATE_BUTTON_STYLESHEET, so a button switched
// between the two keeps its size. The :disabled rule repeats the base colours, so disabling it
// does not change its look.
const QString ALREADY_UPDATED_BUTTON_STYLESHEET = QStringLiteral(R"(QPushButton {
    background-color: #2a415a;
    color: #a0a0a0;
    border: 1px solid #1a2432;
    padding: 12px 24px;
    border-radius: 4px;
    font-size: 16px;
    font-weight: bold;
}
QPushButton:disabled {
    background-color: #2a415a;
    color: #a0a0a0;
    border: 1px solid #1a2432;
}
)");

// The chunk's radius fits inside the frame: 8px outside, less the 1px border and the 1px margin,
// leaves 6px. No declaration here matches a scaling rule, so scaled_stylesheet returns the sheet
// unchanged.
const QString PROGRESS_BAR_STYLESHEET = QStringLiteral(R"(QProgressBar {
    border: 1px solid #555555;
    border-radius: 8px;
    background-color: #4d4d4d;
    text-align: center;
    color: #dcdcdc;
    font-weight: bold;
}
QProgressBar::chunk {
    background-color: #007acc;
    border-radius: 6px;
    margin: 1px;
}
)");

// Leaves out the font size on purpose of layout: status_label_stylesheet appends it for the
// current scale.
const QString STATUS_LABEL_STYLESHEET = QStringLiteral(R"(QLabel {
    color: #dcdcdc;
    background-color: transparent;
    font-weight: bold;
}
)");

// When pressed, the vertical padding shifts from 8 + 8 to 9 + 7, so the text drops by 1px while
// the total stays 16 and the button keeps its height. The 18px side padding is not overridden.
const QString PLAY_BUTTON_RPG_STYLESHEET = QStringLiteral(R"(QPushButton {
    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1,
        stop:0 #2bd36b, stop:0.5 #22b358, stop:1 #1f8e49);
    color: #ffffff;
    border: 2px solid rgba(255,255,255,0.85);
    border-radius: 10px;
    padding: 8px 18px;
    font-weight: 800;
    letter-spacing: 0.5px;
    text-transform: uppercase;
}
QPushButton:hover {
    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1,
        stop:0 #35e07a, stop:0.5 #26c461, stop:1 #22a352);
    border: 2px solid #ffffff;
}
QPushButton:pressed {
    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1,
        stop:0 #1f8e49, stop:0.5 #1c7a40, stop:1 #175f31);
    border: 2px solid rgba(255,255,255,0.9);
    padding-top: 9px;
    padding-bottom: 7px;
}
QPushButton:disabled {
    background-color: #3d3f42;
    color: #bfbfbf;
    border: 2px solid rgba(255,255,255,0.25);
}
)");

// responsive_msg_box_stylesheet finds the box and label text by 14px and the button text by 13px.
// Giving both the same number would make them indistinguishable to it.
const QString MESSAGE_BOX_STYLESHEET = QStringLiteral(R"(QMessageBox {
    background-color: #2a2c2e;
    color: #dcdcdc;
    font-family: "Segoe UI", sans-serif;
    font-size: 14px;
}
QMessageBox QLabel {
    color: #dcdcdc;
    font-family: "Segoe UI", sans-serif;
    font-size: 14px;
}
QMessageBox QPushButton {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #4c6a8c, stop: 1 #2a415a);
    color: #dcdcdc;
    border: 1px solid #1a2432;
    padding: 6px 14px;
    border-radius: 4px;
    font-size: 13px;
    font-weight: bold;
    min-width: 80px;
}
QMessageBox QPushButton:hover {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #5a7ea8, stop: 1 #3a5b7f);
    color: #ffffff;
}
QMessageBox QPushButton:pressed {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #2a415a, stop: 1 #4c6a8c);
}
)");

// The padding of 8px 16px matches no scaling rule and stays fixed, while the font and corners do
// scale. The values equal those of the "no" button, so the pair stays the same height.
const QString UNINSTALL_YES_BUTTON_STYLESHEET = QStringLiteral(R"(QPushButton {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #d63939, stop: 1 #b32c2c);
    color: white;
    border: 1px solid #8a1f1f;
    padding: 8px 16px;
    border-radius: 4px;
    font-size: 13px;
    font-weight: bold;
}
QPushButton:hover {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #e74c4c, stop: 1 #c83333);
}
QPushButton:pressed {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #b32c2c, stop: 1 #d63939);
}
)");

// Takes its colours from BUTTON_STYLESHEET but its measurements from the "yes" button; change the
// padding or font in both sheets together.
const QString UNINSTALL_NO_BUTTON_STYLESHEET = QStringLiteral(R"(QPushButton {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #4c6a8c, stop: 1 #2a415a);
    color: #dcdcdc;
    border: 1px solid #1a2432;
    padding: 8px 16px;
    border-radius: 4px;
    font-size: 13px;
    font-weight: bold;
}
QPushButton:hover {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #5a7ea8, stop: 1 #3a5b7f);
    color: #ffffff;
}
QPushButton:pressed {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #2a415a, stop: 1 #4c6a8c);
}
)");
// A child dialog inherits the window's sheet, where MAIN_WINDOW_STYLESHEET gives every QWidget
// pale text. Text and background are therefore both set here, so that neither is combined with a
// colour from the dark theme.
const QString FOLDER_DIALOG_STYLESHEET = QStringLiteral(R"(QWidget {
    color: #1e1e1e;
    background-color: #f0f0f0;
}
QLineEdit, QListView, QTreeView, QComboBox, QAbstractItemView {
    color: #1e1e1e;
    background-color: #ffffff;
    selection-color: #ffffff;
    selection-background-color: #2f6fb5;
}
QWidget:disabled {
    color: #808080;
}
)");

// The transparent background lets whatever lies beneath the frame show through, leaving just the
// outline visible.
const QString FOCUS_MARK_STYLESHEET = QStringLiteral(R"(QFrame#focusMark {
    background-color: transparent;
    border: 2px solid #6cb6ff;
    border-radius: 4px;
}
)");


// For example, 12 at a scale of 0.8 gives 9.6 and so 9, while 1 at 0.5 gives 0 and is raised to 1.
// A value of 0 also comes back as 1, so a length that must be zero cannot go through here.
int scale_pixels(double scale_factor, int value)
{
    // Truncation toward zero of the double product, as the layout was designed with; the
    // floor of 1 keeps tiny margins from vanishing on narrow windows.
    const int scaled = static_cast<int>(static_cast<double>(value) * scale_factor);
    return std::max(1, scaled);
}

QString point_size_text(double points)
{
    // Round to tenths, halves up. The products of the scale factor that land on a half (8.75,
    // 9.75) may come out a hair below it in binary, hence the small epsilon; genuine values
    // near a half are never closer than 1/150 of a tenth.
    const long long tenths = static_cast<long long>(std::floor(points * 10.0 + 0.5 + 1e-9));
    return QStringLiteral("%1.%2pt").arg(tenths / 10).arg(tenths % 10);
}

// Works by plain text replacement: the eight declarations listed below are rewritten and
// everything else in the sheet passes through as it stands. A size written in another form, such
// as "padding: 8px 16px;", is therefore left alone without any warning.
QString scaled_stylesheet(double scale_factor, const QString& style_sheet)
{
    const double s = scale_factor;
    auto px = [s](int value) { return scale_pixels(s, value); };
    // The factors are the pixel sizes in points at 96 dpi, three quarters of a pixel count: 16px
    // is 12pt, 14px is 10.5pt and 13px is 9.75pt. The lower bounds keep text readable: at 0.8 the
    // results are 9.6, 8.5 (raised from 8.4) and 8.0 (raised from 7.8).
    const QString font16 = QStringLiteral("font-size: %1;").arg(point_size_text(std::max(9.0, 12.0 * s)));
    const QString font14 = QStringLiteral("font-size: %1;").arg(point_size_text(std::max(8.5, 10.5 * s)));
    const QString font13 = QStringLiteral("font-size: %1;").arg(point_size_text(std::max(8.0, 9.75 * s)));
    const QString pad12_24 = QStringLiteral("padding: %1px %2px;").arg(px(12)).arg(px(24));
    const QString pad10_20 = QStringLiteral("padding: %1px %2px;").arg(px(10)).arg(px(20));
    const QString pad8_12 = QStringLiteral("padding: %1px %2px;").arg(px(8)).arg(px(12));
    const QString pad8 = QStringLiteral("padding: %1px;").arg(px(8));
    const QString radius4 = QStringLiteral("border-radius: %1px;").arg(px(4));

    // Applied in sequence on the rewritten text: a padding written by the 12/24 rule can be
    // rewritten again by the 10/20 rule, and the window relies on that exact result.
    QString result = style_sheet;
    // Font sizes come out in pt, so no later font rule can match an earlier one's result.
    result.replace(QStringLiteral("font-size: 16px;"), font16);
    result.replace(QStringLiteral("font-size: 14px;"), font14);
    result.replace(QStringLiteral("font-size: 13px;"), font13);
    result.replace(QStringLiteral("padding: 12px 24px;"), pad12_24);
    // At a scale of 0.86 the rule above writes 10px 20px (from 10.32 and 20.64), which this one
    // then turns into 8px 17px (from 8.6 and 17.2). Swapping the two lines would leave it at 10px
    // 20px.
    result.replace(QStringLiteral("padding: 10px 20px;"), pad10_20);
    result.replace(QStringLiteral("padding: 8px 12px;"), pad8_12);
    result.replace(QStringLiteral("padding: 8px;"), pad8);
    result.replace(QStringLiteral("border-radius: 4px;"), radius4);
    return result;
}

QString responsive_msg_box_stylesheet(double scale_factor)
{
    // At a scale of 1 the box gets 10.5pt and its buttons 9.5pt. At 0.7 the box is raised from
    // 7.35 to 8.0, and the buttons from 7.0 to 7.5.
    const double box_points = std::max(8.0, 10.5 * scale_factor);
    // The buttons' size derives from the unrounded box size, one point smaller.
    const double button_points = std::max(7.5, box_points - 1.0);
    QString result = MESSAGE_BOX_STYLESHEET;
    // The search text has no semicolon, so the one in the sheet stays behind the new size. All
    // matches are replaced, which covers both the box and its labels.
    result.replace(QStringLiteral("font-size: 14px"), QStringLiteral("font-size: ") + point_size_text(box_points));
    result.replace(QStringLiteral("font-size: 13px"), QStringLiteral("font-size: ") + point_size_text(button_points));
    return result;
}

QString status_label_stylesheet(double scale_factor)
{
    // The appended rule has the same selector and sets just the font size, so the colours and
    // weight of the first rule remain in force.
    return STATUS_LABEL_STYLESHEET + QStringLiteral(" QLabel { font-size: %1; }")
                                         .arg(point_size_text(std::max(8.5, 10.5 * scale_factor)));
}

QString preload_label_stylesheet(double scale_factor)
{
    return QStringLiteral("QLabel { color: #9ecbff; background-color: transparent; border: none; padding: 0px;"
                          " font-size: %1; }")
        .arg(point_size_text(std::max(7.5, 9.0 * scale_factor)));
}

// Keeps a button's text from being cut off when its fixed height is smaller than the text and
// padding need. The side padding is written as given, so the caller has to pass a value that
// already suits the scale.
QString fit_button_padding(const QString& style_sheet, int fixed_height, int needed_height, int horizontal_padding)
{
    if (fixed_height >= needed_height)
        return style_sheet;
    // Placed at the end, the new rule wins over the earlier QPushButton padding of equal
    // specificity. Zero above and below gives the text the height that the padding took.
    return style_sheet + QStringLiteral("\nQPushButton {\n    padding: 0px %1px;\n}\n").arg(horizontal_padding);
}
