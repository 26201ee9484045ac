// The raster-only guard for the making of the QApplication (see window_system.h).
#include "platform/window_system.h"

#include "platform/platform.h"

#include <QtGlobal>

namespace {

constexpr char GL_INTEGRATION[] = "QT_XCB_GL_INTEGRATION";

}  // namespace

namespace platform {

RasterOnlyWindows::RasterOnlyWindows()
{
    // Only the X11 platform reads the variable; Windows keeps its environment untouched.
    if (!is_windows && !qEnvironmentVariableIsSet(GL_INTEGRATION))
        set_ = qputenv(GL_INTEGRATION, "none");
}

RasterOnlyWindows::~RasterOnlyWindows()
{
    end();
}

void RasterOnlyWindows::end()
{
    if (set_)
        qunsetenv(GL_INTEGRATION);
    set_ = false;
}

}  // namespace platform
