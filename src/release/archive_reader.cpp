// The I/O adapter between libarchive and a QFile, and the ZIP reader's set-up.
#include "release/archive_reader.h"

#include <archive.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace release {

namespace {

// The first read after a seek: enough for a local header. A reader that shares the members with
// others seeks over every member it leaves to them, and reads only that header of the next one.
constexpr qint64 kHeaderReadSize = 4 << 10;

la_ssize_t source_read(struct archive* a, void* client, const void** block)
{
    auto* source = static_cast<FileSource*>(client);
    const qint64 got = source->file.read(source->buffer.data(), source->next_read);
    source->next_read = kReadBlockSize;
    if (got < 0) {
        archive_set_error(a, EIO, "%s", source->file.errorString().toUtf8().constData());
        return -1;
    }
    *block = source->buffer.data();
    return got;
}

la_int64_t source_seek(struct archive*, void* client, la_int64_t offset, int whence)
{
    auto* source = static_cast<FileSource*>(client);
    qint64 target = offset;
    if (whence == SEEK_CUR)
        target += source->file.pos();
    else if (whence == SEEK_END)
        target += source->size;
    if (target < 0 || !source->file.seek(target))
        return ARCHIVE_FATAL;
    source->next_read = kHeaderReadSize;
    return target;
}

la_int64_t source_skip(struct archive*, void* client, la_int64_t request)
{
    auto* source = static_cast<FileSource*>(client);
    const qint64 left = source->size - source->file.pos();
    const qint64 step = std::min<qint64>(request, std::max<qint64>(left, 0));
    if (!source->file.seek(source->file.pos() + step))
        return 0;
    source->next_read = kHeaderReadSize;
    return step;
}

}  // namespace

void ArchiveCloser::operator()(struct archive* a) const
{
    archive_read_free(a);
}

ArchivePtr new_zip_reader(bool streamable)
{
    ArchivePtr a(archive_read_new());
    if (!a)
        return nullptr;
    if (streamable)
        archive_read_support_format_zip_streamable(a.get());
    else
        archive_read_support_format_zip_seekable(a.get());
    archive_read_set_options(a.get(), "zip:hdrcharset=CP437");
    return a;
}

ArchivePtr open_reader(FileSource& source, QString& error, bool streamable)
{
    if (!source.file.seek(0)) {
        error = source.file.errorString();
        return nullptr;
    }
    source.size = source.file.size();
    // The seekable reader takes sizes and Zip64 data from the central directory, but hands members
    // out in the order of their local headers, with their local names, which for every normal writer is
    // the central directory's order as well; an archive whose two orders differ is still read.
    // It cannot find an end record at offset 0, though, so an archive without members (nothing but
    // its end record, "PK\5\6") goes to the streaming reader, which reads exactly that.
    const bool only_end_record = source.file.peek(4) == QByteArray("PK\x05\x06", 4);
    ArchivePtr a = new_zip_reader(only_end_record || streamable);
    if (!a) {
        error = QStringLiteral("Cannot allocate the archive reader");
        return nullptr;
    }
    archive_read_set_callback_data(a.get(), &source);
    archive_read_set_read_callback(a.get(), source_read);
    archive_read_set_seek_callback(a.get(), source_seek);
    archive_read_set_skip_callback(a.get(), source_skip);
    if (archive_read_open1(a.get()) != ARCHIVE_OK) {
        error = QString::fromUtf8(archive_error_string(a.get()));
        return nullptr;
    }
    return a;
}

QString archive_error_text(struct archive* a)
{
    const char* text = archive_error_string(a);
    return text != nullptr ? QString::fromUtf8(text) : QStringLiteral("Unknown archive error");
}

}  // namespace release
