// Entry point: cleans the environment, fixes the configuration, runs the main window's event loop.
#include "app_config.h"
#include "logging.h"
#include "platform/terminate_request.h"
#include "ui/main_window.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    clean_qt_env_vars();
    init_app_config();

    QApplication app(argc, argv);
    int exit_code = 0;
    {
        GameLauncher window;
        window.show();
        // Ctrl-C or SIGTERM closes the window in order; quit() also ends a loop the hidden window keeps.
        platform::on_terminate_request(&window, [&window] {
            if (window.close())
                QCoreApplication::quit();
        });
        exit_code = app.exec();
    }
    LOG_INFO(QString("--- Launcher Exiting (Code: %1) ---").arg(exit_code));
    return exit_code;
}
