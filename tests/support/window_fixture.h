// A fixture for tests that build the real GameLauncher in a private home, offline unless told otherwise.
#pragma once

#include "support/modal_watcher.h"
#include "support/test_env.h"
#include "support/window_parts.h"
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <memory>

class GameCardWidget;
class QColor;

// A PNG image of one colour, as a server would send it.
QByteArray png_bytes(const QColor& colour, int width = 60, int height = 80);
// A PNG of a header claiming `width` x `height` pixels and no image data: all a decoder reads first.
QByteArray png_header(quint32 width, quint32 height);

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
    // The play cards in the server row, left to right.
    QList<GameCardWidget*> cards() const;

    TempHome home;
    ModalWatcher boxes;
    std::unique_ptr<GameLauncher> window;
};
