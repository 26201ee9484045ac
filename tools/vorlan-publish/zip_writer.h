// The release archive's writer: minizip into a file of our own, members whole or already compressed, each one's bytes located.
#pragma once

#include <QFile>
#include <QString>

#include <cstdint>
#include <ctime>
#include <string>

namespace publish {

// What a member's headers say about it.
struct ZipMemberHeader {
    std::string name;         // UTF-8, "/"-separated; a folder's ends with "/"
    bool is_folder = false;
    quint32 mode = 0;         // Unix mode bits, file type included (0100755, 040755)
    std::time_t mtime = 0;
    std::uint64_t size = 0;   // content bytes: decides whether the member needs Zip64 sizes
};

// Writes a ZIP archive through minizip into `file`, which must be open for writing and seekable
// (minizip goes back to complete each local header); `path` is the same file, read back at close. Members come in the order given; names are
// flagged UTF-8 and carry their Unix mode, as every unzip reads them. Offsets are exact: minizip
// writes a member's local header when it opens the member, its data in between, nothing later
// outside the member but the central directory at close. Not copyable; one archive per writer.
class ZipWriter {
public:
    ZipWriter(QFile& file, const QString& path);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Each call returns an empty text, or what failed (the archive is then of no use).
    QString open();
    // Starts a member: a folder is stored, a file deflated by minizip (`raw` false) or given as raw
    // deflate data already compressed (`raw` true, ended by end_raw_member).
    QString begin_member(const ZipMemberHeader& header, bool raw);
    QString write(const char* data, std::size_t size);
    QString end_member();
    // Ends a member written raw: its content's size and CRC-32, which minizip cannot know.
    QString end_raw_member(std::uint64_t content_size, quint32 crc32);
    // Writes the central directory and end records. The file stays open, at its end.
    QString close();

    // Where the next byte minizip writes goes in the file.
    qint64 position() const;

    // minizip's view of the file, through a buffer (its file functions call these).
    bool write_file(const char* data, qint64 size);
    qint64 read_file(char* data, qint64 size);
    bool seek_file(qint64 position);
    qint64 file_size();
    // Writes out what is buffered; false when the file refuses it.
    bool flush();

private:
    static constexpr int kBufferBytes = 1 << 20;

    QString failure(const char* what, int code) const;
    QString restore_unix_host(qint64 central_directory);
    QString add_zip64_end_records(qint64 central_directory);

    QFile& file_;
    QString path_;
    QByteArray buffer_;        // bytes not written yet, from buffer_start_ on
    qint64 buffer_start_ = 0;
    void* zip_ = nullptr;
    std::uint64_t members_ = 0;
};

}  // namespace publish
