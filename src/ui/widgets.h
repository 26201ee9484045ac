// Widgets of the launcher: the text-button factory, the rounded image and the play card.
#pragma once

#include <QPushButton>
#include <QString>

// A text button, optionally with an icon from the resource directory, a stylesheet
// (BUTTON_STYLESHEET when absent or empty) and a tool tip. No parent.
QPushButton* create_button(const QString& text, const QString& icon_path = QString(),
                           const QString& style_sheet = QString(), const QString& tooltip = QString());
