// Refused in src/tasks: tasks never see the window.
#include "ui/main_window.h"
