// The launcher program's run, from the shown window to the end of its event loop.
#include "ui/launcher_program.h"

#include "platform/terminate_request.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QPointer>

int run_launcher(QApplication& app, const std::function<void(GameLauncher&)>& on_shown)
{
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
            if (on_shown)
                on_shown(window);
            exit_code = app.exec();
        }
    }
    return exit_code;
}
