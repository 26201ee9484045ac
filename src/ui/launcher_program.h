// The launcher program's run: the window and the terminate hook, shared by main and a test program.
#pragma once

#include <functional>

class GameLauncher;
class QApplication;

// Shows the window and runs the event loop until it ends and the window is gone; returns the exit
// code. `on_shown` runs once the window is shown (a test program drives the window through it).
int run_launcher(QApplication& app, const std::function<void(GameLauncher&)>& on_shown = {});
