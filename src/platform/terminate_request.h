// Turns a request to terminate from outside (Ctrl-C, SIGTERM) into a call on the Qt event loop.
#pragma once

#include <QObject>

#include <functional>

namespace platform {

// After this call, SIGINT and SIGTERM no longer end the process at once: `callback` runs on the
// thread of `context`, from its event loop, for as long as `context` lives, so that the window can
// close in order. Call it once, after the application object exists. No effect on Windows.
void on_terminate_request(QObject* context, std::function<void()> callback);

}  // namespace platform
