// Entry point: cleans the environment, fixes the configuration, runs the main window's event loop.
#include "app_config.h"
#include "logging.h"
#include "platform/terminate_request.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QPointer>

int main(int argc, char* argv[])
{
    clean_qt_env_vars();
    init_app_config();

    QApplication app(argc, argv);
    // Ctrl-C or SIGTERM closes the window in order, as its close button does; quit() also ends a
    // loop that a hidden window keeps. Hooked before the window exists, so no request is lost.
    QPointer<GameLauncher> launcher;
    platform::on_terminate_request(&app, [&launcher] {
        if (!launcher || launcher->close())
            QCoreApplication::quit();
    });
    int exit_code = 0;
    {
        GameLauncher window;
        launcher = &window;
        // Another launcher works in this game directory; it was said in a message box already.
        if (!window.another_launcher_running()) {
            window.show();
            exit_code = app.exec();
        }
    }
    LOG_INFO(QString("--- Launcher Exiting (Code: %1) ---").arg(exit_code));
    return exit_code;
}
