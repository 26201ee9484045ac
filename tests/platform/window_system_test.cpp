// The raster-only guard: what the environment holds while the QApplication is made and after.
#include "platform/platform.h"
#include "platform/window_system.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace {

// Keeps "not set" apart from "set to nothing": qgetenv returns an empty array for both, so the
// variable's presence is asked first.
std::optional<QByteArray> gl_integration()
{
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        return std::nullopt;
    return qgetenv("QT_XCB_GL_INTEGRATION");
}

// The inverse of gl_integration: nullopt removes the variable, while an empty array sets it to an
// empty value.
void set_gl_integration(const std::optional<QByteArray>& value)
{
    if (value)
        qputenv("QT_XCB_GL_INTEGRATION", *value);
    else
        qunsetenv("QT_XCB_GL_INTEGRATION");
}

}  // namespace

TEST(RasterOnlyWindows, SetsNoneOnlyWhileTheApplicationIsMadeAndKeepsThePlayersChoice)
{
    struct Case {
        std::optional<QByteArray> before;
        std::optional<QByteArray> during;
    };
    // On Windows the guard is expected to leave an unset variable unset.
    const std::optional<QByteArray> ours = platform::is_windows ? std::nullopt : std::optional<QByteArray>("none");
    // A value that is already there wins over "none", even an empty one.
    const Case cases[] = {
        {std::nullopt, ours},
        {QByteArray("xcb_glx"), QByteArray("xcb_glx")},
        {QByteArray(""), QByteArray("")},
    };
    // The environment belongs to the whole process, so the value found here is put back at the end
    // for tests that run later.
    const std::optional<QByteArray> saved = gl_integration();
    for (const Case& c : cases) {
        // Windows keeps no empty variables: setting one to "" removes it.
        if (platform::is_windows && c.before && c.before->isEmpty())
            continue;
        set_gl_integration(c.before);
        {
            platform::RasterOnlyWindows guard;
            EXPECT_EQ(gl_integration(), c.during);
            guard.end();
            EXPECT_EQ(gl_integration(), c.before) << "after end()";
            // A repeated end, and the destructor after it, must change nothing further.
            guard.end();
            EXPECT_EQ(gl_integration(), c.before) << "after a second end()";
        }
        EXPECT_EQ(gl_integration(), c.before) << "after the guard";
        {
            // Without a call to end, leaving the scope has to restore the variable.
            platform::RasterOnlyWindows guard;  // ended by its own end
        }
        EXPECT_EQ(gl_integration(), c.before) << "after a guard that was not ended";
    }
    set_gl_integration(saved);
}
