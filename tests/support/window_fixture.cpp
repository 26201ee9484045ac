// A fixture for tests that build the real GameLauncher in a private home, offline unless told otherwise.
#include "support/window_fixture.h"

#include "app_config.h"
#include "app_state.h"
#include "logging.h"

#include <QDir>
#include <QPushButton>

WindowTest::WindowTest()
{
    // Port 1 on loopback refuses at once: the check fails fast and never leaves the machine.
    home.env().set("VORLAN_MANIFEST_URL", QStringLiteral("https://127.0.0.1:1/launcher_version.json"));
    init_app_config();
}

WindowTest::~WindowTest()
{
    if (window) {
        window->close();
        window.reset();
    }
    // Later tests must not write into this test's folders.
    logging_shutdown_files();
}

GameLauncher& WindowTest::make_window()
{
    window = std::make_unique<GameLauncher>();
    return *window;
}

bool WindowTest::wait_for_check(int timeout_ms)
{
    return wait_until([this] { return window->action_button->text() != QLatin1String("Checking..."); }, timeout_ms);
}

QString WindowTest::log_text() const
{
    return read_text_file(QDir(app_state.GAME_DIR.value_or(home.default_game_dir())).filePath("launcher.log"));
}
