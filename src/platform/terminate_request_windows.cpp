// Windows: a closing console ends the launcher as before; no terminate hook is installed.
#ifdef _WIN32
#include "platform/terminate_request.h"

namespace platform {

void on_terminate_request(QObject*, std::function<void()>)
{
}

}  // namespace platform
#endif
