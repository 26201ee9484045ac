// Writing a whole buffer to a file, with the system's own words when it cannot be done.
#include "core/write_fully.h"

QString write_fully(QFileDevice& file, const char* data, qint64 size)
{
    while (size > 0) {
        const qint64 written = file.write(data, size);
        if (written < 0)
            return file.errorString();
        // Nothing written and no error: the device accepts no more, and has not said why.
        if (written == 0)
            return file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("Nothing could be written");
        data += written;
        size -= written;
    }
    return {};
}
