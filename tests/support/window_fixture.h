// A fixture for tests that build the real GameLauncher in a private home, offline unless told otherwise.
#pragma once

#include "support/modal_watcher.h"
#include "support/test_env.h"
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <memory>

class WindowTest : public ::testing::Test {
protected:
    WindowTest();
    ~WindowTest() override;

    // Builds the window; any message box raised meanwhile is recorded by `boxes` and answered.
    GameLauncher& make_window();
    // Waits until the running check has finished (the action button leaves "Checking...").
    bool wait_for_check(int timeout_ms = 20000);
    // The text of launcher.log in the current game directory.
    QString log_text() const;

    TempHome home;
    ModalWatcher boxes;
    std::unique_ptr<GameLauncher> window;
};
