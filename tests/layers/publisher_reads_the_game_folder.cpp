// Refused in tools/vorlan-publish: the publisher never links the game folder's state.
#include "install/install_check.h"
