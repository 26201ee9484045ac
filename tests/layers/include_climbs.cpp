// Refused anywhere: includes name a path from src/, so no folder can reach around its links.
#include "../settings/app_config.h"
