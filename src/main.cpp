// Entry point: cleans the environment, fixes the configuration, runs the main window's event loop.
#include "core/logging.h"
#include "platform/window_system.h"
#include "settings/app_config.h"
#include "ui/launcher_program.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[])
{
    clean_qt_env_vars();
    init_app_config();
    platform::RasterOnlyWindows raster_only;
    QApplication app(argc, argv);
    // Qt's X11 platform reads the choice when it makes the first window, before the loop's first pass.
    QTimer::singleShot(0, &app, [&raster_only] { raster_only.end(); });
    const int exit_code = run_launcher(app);
    LOG_INFO(QString("--- Launcher Exiting (Code: %1) ---").arg(exit_code));
    return exit_code;
}
