// libarchive over a QFile: the I/O adapter and the one set-up of a ZIP reader that every archive read uses.
#pragma once

#include <QFile>
#include <QString>

#include <memory>
#include <vector>

struct archive;

namespace release {

// Reads large enough to make the per-call overhead negligible, small enough to stay in the CPU's
// cache between the read and the write that follows (measured: 1 MiB blocks were slower).
constexpr qint64 kReadBlockSize = 256 << 10;

struct ArchiveCloser {
    void operator()(struct archive* a) const;
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveCloser>;

// A ZIP reader as the launcher reads every archive: names without the UTF-8 flag are code page 437
// as the ZIP format defines, flagged names stay UTF-8. `streamable` reads record by record from
// the front (no central directory needed); otherwise sizes and Zip64 data come from the central
// directory. Null when libarchive cannot allocate one.
ArchivePtr new_zip_reader(bool streamable);

// libarchive reads the archive through a QFile, so path handling stays Qt's on every platform.
struct FileSource {
    QFile file;
    std::vector<char> buffer = std::vector<char>(kReadBlockSize);
    qint64 next_read = kReadBlockSize;
    qint64 size = 0;  // taken when a reader opens: asking the file costs a system call per skip
};

// Opens a reader over `source` (rewound); streamable as for new_zip_reader. On failure returns null
// and sets `error`.
ArchivePtr open_reader(FileSource& source, QString& error, bool streamable = false);

// libarchive's text for the last failure of `a`.
QString archive_error_text(struct archive* a);

}  // namespace release
