// Refused in src/net: the network layer reads no settings.
#include "settings/app_config.h"
