// What the launcher asks of the window system while its QApplication is made.
#pragma once

namespace platform {

// The launcher's windows are painted by Qt's raster engine; none draws with OpenGL. On X11, Qt
// still loads its OpenGL integration when it makes the first window (Mesa's driver and the LLVM
// behind it): about as long as the whole rest of a start. Made before the QApplication, this
// guard tells Qt's X11 platform not to load it (QT_XCB_GL_INTEGRATION=none), unless the player
// chose an integration; end(), called once the QApplication exists (or the guard's end), takes
// the variable out of the environment again, so the game and every program the launcher starts
// get the environment the launcher got. Nothing to do on Windows.
class RasterOnlyWindows {
public:
    RasterOnlyWindows();
    ~RasterOnlyWindows();
    RasterOnlyWindows(const RasterOnlyWindows&) = delete;
    RasterOnlyWindows& operator=(const RasterOnlyWindows&) = delete;

    void end();

private:
    bool set_ = false;
};

}  // namespace platform
