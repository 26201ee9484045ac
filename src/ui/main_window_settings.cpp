// GameLauncher's settings menu in the title bar: the download speed limit.
#include "ui/main_window.h"

#include "core/logging.h"
#include "settings/download_limit.h"
#include "ui/keyboard_access.h"
#include "ui/styles.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QPushButton>

// Builds the gear button with its menu of download limits and applies the user's choice. The saved
// limit is read once: it marks the checked entry and fills download_speed_limit_, so it holds
// before the menu is first opened. A later choice goes through set_download_speed_limit, which
// updates that shared value and saves the setting. download_speed_limit_ must exist before the
// button is built.
QPushButton* GameLauncher::_create_settings_button()
{
    settings_button = new QPushButton(QString(QChar(0x2699)));  // a gear
    settings_button->setObjectName(QStringLiteral("settingsButton"));
    settings_button->setFixedSize(_scale(45), _scale(40));
    settings_button->setToolTip(QStringLiteral("Settings"));
    settings_button->setStyleSheet(WINDOW_CONTROL_BUTTON_STYLESHEET + SETTINGS_BUTTON_STYLESHEET);
    // The button's text is a gear; a screen reader says what it holds instead.
    settings_button->setAccessibleName(QStringLiteral("Settings"));
    settings_button->setAccessibleDescription(QStringLiteral("Opens the download speed limit"));
    make_keyboard_operable(settings_button);

    auto* menu = new QMenu(settings_button);
    menu->setStyleSheet(_get_scaled_stylesheet(SETTINGS_MENU_STYLESHEET));
    menu->addSection(QStringLiteral("Download speed limit"));
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    const int saved = read_download_limit();
    for (const int limit : download_limit_choices()) {
        // A limit of 0 means unlimited and reads "Off"; 5 would read "5 MB/s".
        QAction* action = menu->addAction(limit == 0 ? QStringLiteral("Off") : QStringLiteral("%1 MB/s").arg(limit));
        action->setCheckable(true);
        // A saved value that is not among the choices leaves every entry unchecked, yet still
        // applies through the store below.
        action->setChecked(limit == saved);
        action->setData(limit);
        group->addAction(action);
        // triggered does not fire for setChecked, so building the menu saves nothing.
        connect(action, &QAction::triggered, this, [this, limit] { set_download_speed_limit(limit); });
    }
    settings_button->setMenu(menu);
    download_speed_limit_->store(download_limit_bytes(saved));
    return settings_button;
}

void GameLauncher::set_download_speed_limit(int megabytes_per_second)
{
    // A download or small update under way reads the limit as it runs.
    download_speed_limit_->store(download_limit_bytes(megabytes_per_second));
    save_download_limit(megabytes_per_second);
    LOG_INFO(megabytes_per_second == 0
                 ? QStringLiteral("Download speed limit: off")
                 : QStringLiteral("Download speed limit: %1 MB/s").arg(megabytes_per_second));
}
