// Windows form of the owner-only file: a new file that inherits its folder's access rules.
#ifdef _WIN32
#include "platform/private_file.h"

namespace platform {

QString create_private_file(const QString& path, QFile& file)
{
    file.setFileName(path);
    // NewOnly creates with CREATE_NEW: an existing file or link under the name is never opened.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return file.errorString();
    return {};
}

}  // namespace platform
#endif
