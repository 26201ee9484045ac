// Must not compile against the network layer's include view: that layer reads no settings.
#include "app_config.h"
