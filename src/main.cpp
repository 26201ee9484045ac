// Entry point: cleans the environment, fixes the configuration, runs the main window's event loop.
#include "core/logging.h"
#include "settings/app_config.h"
#include "ui/launcher_program.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    clean_qt_env_vars();
    init_app_config();
    QApplication app(argc, argv);
    const int exit_code = run_launcher(app);
    LOG_INFO(QString("--- Launcher Exiting (Code: %1) ---").arg(exit_code));
    return exit_code;
}
