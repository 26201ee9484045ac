// Must not compile against the task layer's include view: tasks never see the window.
#include "ui/main_window.h"
