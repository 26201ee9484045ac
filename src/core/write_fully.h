// Writing a whole buffer to a file, with the system's own words when it cannot be done.
#pragma once

#include <QFileDevice>
#include <QString>

// Writes all `size` bytes, retrying after a short write: a disk that fills up mid-write returns a
// short count first and only the next attempt learns why ("No space left on device"), while Qt
// keeps no reason for the short count itself. Returns an empty text, else the system's reason.
QString write_fully(QFileDevice& file, const char* data, qint64 size);
