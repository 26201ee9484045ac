// The launcher's own version, shown in the title bar and compared with the manifest's.
#pragma once

// Set by the build (VORLAN_LAUNCHER_VERSION), e.g. "1.0.1".
extern const char* const LOCAL_LAUNCHER_VERSION;
