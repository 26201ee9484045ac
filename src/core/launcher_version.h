// The launcher's own version, shown in the title bar and compared with the manifest's.
#pragma once

inline constexpr const char* LOCAL_LAUNCHER_VERSION = "1.0.1";
