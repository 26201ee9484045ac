// The release archive's writer: minizip over our own file functions, and the two things it gets wrong put right.
#include "zip_writer.h"

#include "platform/safe_files.h"

#include <QDateTime>
#include <QtEndian>

#include <minizip/zip.h>

#include <zlib.h>

namespace publish {

namespace {

// "Made by" a Unix system, so that readers take the mode from the external attributes; ZIP 2.0
// is what folders and deflate need (Zip64 members say 4.5).
constexpr uLong kMadeByUnix = 3 << 8;
constexpr uLong kZipVersion = 20;
// General purpose bit 11: the name is UTF-8.
constexpr uLong kUtf8Names = 0x800;
constexpr int kMemoryLevel = 8;  // zlib's default
// MS-DOS attribute of a folder, beside the Unix mode in the external attributes.
constexpr uLong kDosFolder = 0x10;

constexpr quint32 kCentralHeaderSignature = 0x02014b50;
constexpr int kCentralHeaderBytes = 46;
constexpr quint32 kZip64EndSignature = 0x06064b50;
constexpr quint32 kZip64LocatorSignature = 0x07064b50;
constexpr quint32 kEndSignature = 0x06054b50;
constexpr qint64 kEndRecordBytes = 22;

// minizip's file functions: the opaque pointer and the stream are the writer, whose buffer turns
// minizip's many small header writes into few system calls.
ZipWriter& writer_of(voidpf stream)
{
    return *static_cast<ZipWriter*>(stream);
}

voidpf open_stream(voidpf opaque, const void*, int)
{
    return opaque;
}

uLong read_stream(voidpf, voidpf stream, void* buffer, uLong size)
{
    const qint64 got = writer_of(stream).read_file(static_cast<char*>(buffer), static_cast<qint64>(size));
    return got < 0 ? 0 : static_cast<uLong>(got);
}

uLong write_stream(voidpf, voidpf stream, const void* buffer, uLong size)
{
    return writer_of(stream).write_file(static_cast<const char*>(buffer), static_cast<qint64>(size)) ? size : 0;
}

ZPOS64_T tell_stream(voidpf, voidpf stream)
{
    return static_cast<ZPOS64_T>(writer_of(stream).position());
}

long seek_stream(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    ZipWriter& writer = writer_of(stream);
    qint64 target = static_cast<qint64>(offset);
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        target += writer.position();
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        target += writer.file_size();
    return writer.seek_file(target) ? 0 : -1;
}

int close_stream(voidpf, voidpf stream)
{
    // The file is its owner's to close; what is buffered goes out now.
    return writer_of(stream).flush() ? 0 : -1;
}

int stream_error(voidpf, voidpf stream)
{
    return writer_of(stream).flush() ? 0 : 1;
}

// The modification time as an MS-DOS date and time (local time, two-second steps, from 1980 on).
tm_zip dos_time(std::time_t mtime)
{
    QDateTime local = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(mtime)).toLocalTime();
    const QDateTime earliest(QDate(1980, 1, 1), QTime(0, 0));
    if (local < earliest)
        local = earliest;
    tm_zip time{};
    time.tm_sec = static_cast<uInt>(local.time().second());
    time.tm_min = static_cast<uInt>(local.time().minute());
    time.tm_hour = static_cast<uInt>(local.time().hour());
    time.tm_mday = static_cast<uInt>(local.date().day());
    time.tm_mon = static_cast<uInt>(local.date().month() - 1);
    time.tm_year = static_cast<uInt>(local.date().year());
    return time;
}

}  // namespace

ZipWriter::ZipWriter(QFile& file, const QString& path) : file_(file), path_(path) {}

ZipWriter::~ZipWriter()
{
    if (zip_ != nullptr)
        zipClose(static_cast<zipFile>(zip_), nullptr);
}

QString ZipWriter::failure(const char* what, int code) const
{
    if (file_.error() != QFileDevice::NoError)
        return QStringLiteral("%1: %2").arg(QString::fromLatin1(what), file_.errorString());
    return QStringLiteral("%1 (minizip error %2)").arg(QString::fromLatin1(what)).arg(code);
}

QString ZipWriter::open()
{
    zlib_filefunc64_def functions{};
    functions.zopen64_file = open_stream;
    functions.zread_file = read_stream;
    functions.zwrite_file = write_stream;
    functions.ztell64_file = tell_stream;
    functions.zseek64_file = seek_stream;
    functions.zclose_file = close_stream;
    functions.zerror_file = stream_error;
    functions.opaque = this;
    zip_ = zipOpen2_64(path_.toUtf8().constData(), APPEND_STATUS_CREATE, nullptr, &functions);
    return zip_ != nullptr ? QString() : failure("cannot start the archive", ZIP_ERRNO);
}

QString ZipWriter::begin_member(const ZipMemberHeader& header, bool raw)
{
    zip_fileinfo info{};
    info.tmz_date = dos_time(header.mtime);
    info.external_fa = (static_cast<uLong>(header.mode) << 16) | (header.is_folder ? kDosFolder : 0);
    // Zip64 sizes only where the 32-bit fields could overflow: a member whose compressed form
    // (deflate's worst case, which also bounds the pieces' flushes) may reach 4 GiB.
    // zlib's compressBound, in 64 bits whatever the width of uLong.
    const std::uint64_t size = header.size;
    const bool zip64 = size + (size >> 12) + (size >> 14) + (size >> 25) + 13 >= 0xffffffffULL;
    const int method = header.is_folder ? 0 : Z_DEFLATED;
    const int result = zipOpenNewFileInZip4_64(static_cast<zipFile>(zip_), header.name.c_str(), &info, nullptr, 0,
                                               nullptr, 0, nullptr, method, Z_DEFAULT_COMPRESSION, raw ? 1 : 0,
                                               -MAX_WBITS, kMemoryLevel, Z_DEFAULT_STRATEGY, nullptr, 0,
                                               kMadeByUnix | kZipVersion, kUtf8Names, zip64 ? 1 : 0);
    return result == ZIP_OK ? QString() : failure("cannot start a member", result);
}

qint64 ZipWriter::position() const
{
    return buffer_.isEmpty() ? file_.pos() : buffer_start_ + buffer_.size();
}

qint64 ZipWriter::file_size()
{
    return flush() ? file_.size() : -1;
}

bool ZipWriter::write_file(const char* data, qint64 size)
{
    if (buffer_.isEmpty())
        buffer_start_ = file_.pos();
    buffer_.append(data, static_cast<int>(size));
    return buffer_.size() < kBufferBytes || flush();
}

qint64 ZipWriter::read_file(char* data, qint64 size)
{
    return flush() ? file_.read(data, size) : -1;
}

bool ZipWriter::seek_file(qint64 position)
{
    return flush() && file_.seek(position);
}

bool ZipWriter::flush()
{
    if (buffer_.isEmpty())
        return true;
    const bool written = file_.write(buffer_) == buffer_.size();
    buffer_.clear();
    return written;
}

QString ZipWriter::write(const char* data, std::size_t size)
{
    // zipWriteInFileInZip takes at most 4 GiB at once; callers hand it a buffer at a time.
    const int result = zipWriteInFileInZip(static_cast<zipFile>(zip_), data, static_cast<unsigned>(size));
    return result == ZIP_OK ? QString() : failure("cannot write a member", result);
}

QString ZipWriter::end_member()
{
    const int result = zipCloseFileInZip(static_cast<zipFile>(zip_));
    ++members_;
    return result == ZIP_OK ? QString() : failure("cannot end a member", result);
}

QString ZipWriter::end_raw_member(std::uint64_t content_size, quint32 crc32)
{
    const int result = zipCloseFileInZipRaw64(static_cast<zipFile>(zip_), content_size, crc32);
    ++members_;
    return result == ZIP_OK ? QString() : failure("cannot end a member", result);
}

QString ZipWriter::close()
{
    const qint64 central_directory = position();
    const int result = zipClose(static_cast<zipFile>(zip_), nullptr);
    zip_ = nullptr;
    if (result != ZIP_OK)
        return failure("cannot end the archive", result);
    const QString restored = restore_unix_host(central_directory);
    return restored.isEmpty() ? add_zip64_end_records(central_directory) : restored;
}

// minizip writes the Zip64 end records only when the central directory starts past 4 GiB. With
// 65,535 members or more in a smaller archive it puts 0xffff in the end record's counts and no
// Zip64 record to hold the true one, which Info-ZIP refuses; the records are added here, between
// the central directory and a new end record.
QString ZipWriter::add_zip64_end_records(qint64 central_directory)
{
    if (members_ < 0xffff || central_directory >= 0xffffffffLL)
        return {};
    const qint64 zip64_end = file_.pos() - kEndRecordBytes;  // the end record minizip wrote, no comment
    const quint64 directory_size = static_cast<quint64>(zip64_end - central_directory);
    QByteArray records;
    const auto put = [&records](quint64 value, int bytes) {
        char le[8];
        qToLittleEndian<quint64>(value, le);
        records.append(le, bytes);
    };
    put(kZip64EndSignature, 4);
    put(44, 8);  // the record's size after this field
    put(kMadeByUnix | 45, 2);
    put(45, 2);
    put(0, 4);  // this disk
    put(0, 4);  // the disk where the central directory starts
    put(members_, 8);
    put(members_, 8);
    put(directory_size, 8);
    put(static_cast<quint64>(central_directory), 8);
    put(kZip64LocatorSignature, 4);
    put(0, 4);  // the disk of the Zip64 end record
    put(static_cast<quint64>(zip64_end), 8);
    put(1, 4);  // disks in all
    put(kEndSignature, 4);
    put(0, 2);
    put(0, 2);
    put(0xffff, 2);  // the counts are in the Zip64 record
    put(0xffff, 2);
    put(directory_size, 4);
    put(static_cast<quint64>(central_directory), 4);
    put(0, 2);  // no comment
    if (!file_.seek(zip64_end) || file_.write(records) != records.size())
        return failure("cannot end the archive", ZIP_ERRNO);
    return {};
}

// minizip sets "version made by" to a bare 45 for a member that needs Zip64 data (one past 4 GiB
// into the archive, or as large), dropping the Unix host: readers would then ignore its mode and
// a program there would lose its execute bits. Each central header is given its host back.
QString ZipWriter::restore_unix_host(qint64 central_directory)
{
    const qint64 end = file_.pos();
    QFile reader;
    const QString refused = platform::open_regular_file(path_, reader);
    if (!refused.isEmpty())
        return QStringLiteral("cannot read the archive back: %1").arg(refused);
    if (!reader.seek(central_directory))
        return QStringLiteral("cannot read the archive back: %1").arg(reader.errorString());
    qint64 at = central_directory;
    for (std::uint64_t i = 0; i < members_; ++i) {
        char fixed[kCentralHeaderBytes];
        if (reader.read(fixed, kCentralHeaderBytes) != kCentralHeaderBytes
            || qFromLittleEndian<quint32>(fixed) != kCentralHeaderSignature)
            return QStringLiteral("the central directory minizip wrote is not where it should be");
        const quint16 made_by = qFromLittleEndian<quint16>(fixed + 4);
        if ((made_by & 0xff00) != kMadeByUnix) {
            char value[2];
            qToLittleEndian<quint16>(static_cast<quint16>(kMadeByUnix | (made_by & 0xff)), value);
            if (!file_.seek(at + 4) || file_.write(value, 2) != 2)
                return failure("cannot complete the central directory", ZIP_ERRNO);
        }
        const qint64 variable = qFromLittleEndian<quint16>(fixed + 28) + qFromLittleEndian<quint16>(fixed + 30)
                                + qFromLittleEndian<quint16>(fixed + 32);
        at += kCentralHeaderBytes + variable;
        if (!reader.seek(at))
            return QStringLiteral("cannot read the archive back: %1").arg(reader.errorString());
    }
    return file_.seek(end) ? QString() : failure("cannot complete the central directory", ZIP_ERRNO);
}

}  // namespace publish
