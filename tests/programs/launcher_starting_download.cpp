// The launcher program as a player drives it to a first install: it presses DOWNLOAD GAME once offered.
#include "core/logging.h"
#include "settings/app_config.h"
#include "support/window_parts.h"
#include "ui/launcher_program.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

int main(int argc, char* argv[])
{
    clean_qt_env_vars();
    init_app_config();
    QApplication app(argc, argv);
    const int exit_code = run_launcher(app, [](GameLauncher& window) {
        auto* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, &window, [&window, poll] {
            QPushButton* action = parts(window).action_button;
            if (action->isEnabled() && action->text() == QLatin1String("DOWNLOAD GAME")) {
                poll->stop();
                action->click();
            }
        });
        poll->start(100);
    });
    LOG_INFO(QString("--- Launcher Exiting (Code: %1) ---").arg(exit_code));
    return exit_code;
}
