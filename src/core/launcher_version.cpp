// The launcher's own version, as the build was configured.
#include "core/launcher_version.h"

const char* const LOCAL_LAUNCHER_VERSION = VORLAN_LAUNCHER_VERSION;
