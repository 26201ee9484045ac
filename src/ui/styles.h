// The launcher's look: the stylesheet constants and the rules that fit them to the window's scale.
#pragma once

#include <QString>

extern const QString MAIN_WINDOW_STYLESHEET;
extern const QString TITLE_BAR_STYLESHEET;
extern const QString WINDOW_CONTROL_BUTTON_STYLESHEET;
extern const QString LAUNCHER_UPDATE_WIDGET_STYLESHEET;
extern const QString STATUS_FRAME_STYLESHEET;
extern const QString GAME_DIR_CONTAINER_STYLESHEET;
extern const QString GAME_DIR_PREFIX_LABEL_STYLESHEET;
extern const QString GAME_DIR_LABEL_STYLESHEET;
extern const QString CONTEXT_MENU_STYLESHEET;
extern const QString SETTINGS_BUTTON_STYLESHEET;
extern const QString SETTINGS_MENU_STYLESHEET;
extern const QString BUTTON_STYLESHEET;
extern const QString WHATSAPP_BUTTON_STYLESHEET;
extern const QString UPDATE_BUTTON_STYLESHEET;
extern const QString ALREADY_UPDATED_BUTTON_STYLESHEET;
extern const QString PROGRESS_BAR_STYLESHEET;
extern const QString STATUS_LABEL_STYLESHEET;
extern const QString PLAY_BUTTON_RPG_STYLESHEET;
extern const QString MESSAGE_BOX_STYLESHEET;
extern const QString UNINSTALL_YES_BUTTON_STYLESHEET;
extern const QString UNINSTALL_NO_BUTTON_STYLESHEET;
// Not one of the window's own: dark text on light ground for Qt's folder chooser, which would
// otherwise inherit the window's light text colour.
extern const QString FOLDER_DIALOG_STYLESHEET;
// Not one of the window's own looks either: the frame drawn over the control that holds the
// keyboard focus, a light blue ring that stands out on the dark ground and on every button colour.
extern const QString FOCUS_MARK_STYLESHEET;

// The scaling rules as functions of the scale factor s (window width / 750.0); the window's
// _scale, _get_scaled_stylesheet and _get_responsive_msg_box_stylesheet call these.
int scale_pixels(double scale_factor, int value);
QString scaled_stylesheet(double scale_factor, const QString& style_sheet);
QString responsive_msg_box_stylesheet(double scale_factor);
// A point size with one decimal and "pt" ("12.0pt", 9.75 -> "9.8pt").
QString point_size_text(double points);
// STATUS_LABEL_STYLESHEET with the status line's font rule appended.
QString status_label_stylesheet(double scale_factor);
// The pre-load's line under the status line: quieter, no box of its own, so the window keeps its
// layout while a next release comes down in the background.
QString preload_label_stylesheet(double scale_factor);

// A button of fixed height on a small window may be too low for its stored vertical padding and
// borders, which then cut its text off. Returns `style_sheet` unchanged when `fixed_height` holds
// `needed_height`, else with a trailing rule that drops the vertical padding (and sets the
// horizontal one), so the text shows centred.
QString fit_button_padding(const QString& style_sheet, int fixed_height, int needed_height, int horizontal_padding);
