// The extraction task: reads the ZIP archive with libarchive and writes each member below the game directory.
#include "workers/update_extract_worker.h"

#include "logging.h"
#include "paths.h"
#include "platform/platform.h"
#include "platform/safe_files.h"
#include "platform/thread_locale.h"
#include "update_leftovers.h"
#include "write_fully.h"

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Reads large enough to make the per-call overhead negligible, small enough to stay in the CPU's
// cache between the read and the write that follows (measured: 1 MiB blocks were slower).
constexpr qint64 kReadBlockSize = 256 << 10;

enum class Outcome { Complete, Cancelled, BadArchive, Unexpected };

struct Ending {
    Outcome outcome;
    QString text;
};

// libarchive reads the archive through a QFile, so path handling stays Qt's on every platform.
struct FileSource {
    QFile file;
    std::vector<char> buffer = std::vector<char>(kReadBlockSize);
};

la_ssize_t source_read(struct archive* a, void* client, const void** block)
{
    auto* source = static_cast<FileSource*>(client);
    const qint64 got = source->file.read(source->buffer.data(), kReadBlockSize);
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
        target += source->file.size();
    if (target < 0 || !source->file.seek(target))
        return ARCHIVE_FATAL;
    return target;
}

la_int64_t source_skip(struct archive*, void* client, la_int64_t request)
{
    auto* source = static_cast<FileSource*>(client);
    const qint64 left = source->file.size() - source->file.pos();
    const qint64 step = std::min<qint64>(request, std::max<qint64>(left, 0));
    if (!source->file.seek(source->file.pos() + step))
        return 0;
    return step;
}

struct ArchiveCloser {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveCloser>;

// Opens a reader over `source` (rewound). On failure returns null and sets `error`.
ArchivePtr open_reader(FileSource& source, QString& error, bool streamable = false)
{
    if (!source.file.seek(0)) {
        error = source.file.errorString();
        return nullptr;
    }
    ArchivePtr a(archive_read_new());
    if (!a) {
        error = QStringLiteral("Cannot allocate the archive reader");
        return nullptr;
    }
    // The seekable reader takes sizes and Zip64 data from the central directory, but hands members
    // out in the order of their local headers, with their local names, which for every normal writer is
    // the central directory's order as well; an archive whose two orders differ is still read.
    // It cannot find an end record at offset 0, though, so an archive without members (nothing but
    // its end record, "PK\5\6") goes to the streaming reader, which reads exactly that.
    const bool only_end_record = source.file.peek(4) == QByteArray("PK\x05\x06", 4);
    if (only_end_record || streamable)
        archive_read_support_format_zip_streamable(a.get());
    else
        archive_read_support_format_zip_seekable(a.get());
    // Names without the UTF-8 flag are code page 437 as the ZIP format defines; flagged names stay UTF-8.
    archive_read_set_options(a.get(), "zip:hdrcharset=CP437");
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

// A failed data read is either a damaged archive (CRC, truncated member) or a member we cannot
// decode (unsupported method, corrupt compressed stream, encryption).
Ending classify_data_error(struct archive* a, const QString& member)
{
    const QString text = archive_error_text(a);
    const bool damaged_structure = text.contains(QLatin1String("CRC"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("Truncated"), Qt::CaseInsensitive);
    const QString described = QStringLiteral("%1 (member '%2')").arg(text, member);
    return {damaged_structure ? Outcome::BadArchive : Outcome::Unexpected, described};
}

// The launcher takes stored, deflate, bzip2 and LZMA members. libarchive names the current member's
// method at the end of its format name, e.g. "ZIP 2.0 (deflation)"; it decodes a few more methods
// (xz, PPMd), which are refused here like any other. An empty text means "acceptable".
QString refused_method(struct archive* a)
{
    const QString format = QString::fromUtf8(archive_format_name(a));
    const int open = format.lastIndexOf(QLatin1Char('('));
    if (open < 0 || !format.endsWith(QLatin1Char(')')))
        return {};
    const QString method = format.mid(open + 1, format.size() - open - 2);
    static const QStringList accepted = {"uncompressed", "deflation", "bzip", "bzip2", "lzma"};
    return accepted.contains(method) ? QString() : method;
}

QString member_name(struct archive_entry* entry)
{
    if (const char* utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char* native = archive_entry_pathname(entry))
        return QString::fromLocal8Bit(native);
    return {};
}

// The stored bytes of member `index`'s name, for a message about a name libarchive could not
// decode (it hands out an empty name for one flagged UTF-8 that is not). The streaming reader knows
// where each local header starts; the name follows its 30 fixed bytes, its length at offset 26.
QByteArray stored_member_name(FileSource& source, qint64 index)
{
    QString error;
    ArchivePtr a = open_reader(source, error, true);
    struct archive_entry* entry = nullptr;
    for (qint64 i = 0; a && i <= index; ++i) {
        const int r = archive_read_next_header(a.get(), &entry);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return {};
    }
    if (!a || !source.file.seek(archive_read_header_position(a.get())))
        return {};
    const QByteArray header = source.file.read(30);
    if (header.size() != 30 || !header.startsWith(QByteArray("PK\x03\x04", 4)))
        return {};
    const int length = static_cast<unsigned char>(header[26]) | (static_cast<unsigned char>(header[27]) << 8);
    return source.file.read(length);
}

// Printable ASCII as it is, every other byte as \xNN, so any name can be shown and told apart.
QString escaped_name(const QByteArray& bytes)
{
    QString text;
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (value >= 0x20 && value < 0x7f && value != '\\')
            text += QLatin1Char(byte);
        else
            text += QStringLiteral("\\x") + QString::number(value, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return text;
}

bool is_asciiletter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// Writes one member to a temporary file in its folder and renames it into place, so a failure never
// leaves a partial file under the member's name. The folders on the way are entered without
// following links, so a link already in the game directory cannot lead the member outside.
// Returns a failure or nothing.
std::optional<Ending> write_member(struct archive* a, struct archive_entry* entry, const QString& name,
                                    const QString& extract_dir, const QStringList& components)
{
    const QString target = path_join(extract_dir, components.join(QDir::separator()));
    platform::FolderBeneath folder;
    QString error = folder.open(extract_dir, components.mid(0, components.size() - 1), true);
    if (!error.isEmpty())
        return Ending{Outcome::BadArchive, error};
    QFile out;
    QString temporary;
    for (int attempt = 0;; ++attempt) {
        temporary = new_temporary_name();
        bool taken = false;
        error = folder.create_file(temporary, out, taken);
        if (error.isEmpty())
            break;
        if (!taken || attempt >= 16)
            return Ending{Outcome::BadArchive, QStringLiteral("Cannot create '%1': %2").arg(target, error)};
    }
    auto discard = [&](Ending failure) -> std::optional<Ending> {
        out.close();
        folder.remove_file(temporary);
        return failure;
    };
    auto write = [&](const char* data, qint64 size) -> std::optional<Ending> {
        const QString reason = write_fully(out, data, size);
        if (reason.isEmpty())
            return std::nullopt;
        return discard(Ending{Outcome::BadArchive, QStringLiteral("Cannot write '%1': %2").arg(target, reason)});
    };

    if (archive_entry_filetype(entry) == AE_IFLNK) {
        // Never created as a link: the link text becomes the file's content, so nothing can point
        // outside the game directory.
        const char* link = archive_entry_symlink_utf8(entry);
        if (link == nullptr)
            link = archive_entry_symlink(entry);
        const QByteArray text = link != nullptr ? QByteArray(link) : QByteArray();
        if (auto failure = write(text.constData(), text.size()))
            return failure;
    }
    // Blocks straight from libarchive's buffers (no copy of our own). ZIP members come as one run
    // of bytes; a gap in the offsets (a sparse entry) is filled with zeros all the same.
    static const char zeros[4096] = {};
    qint64 written = 0;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            break;
        // A warning here is a damaged member (a CRC or size mismatch), never something to keep.
        if (r != ARCHIVE_OK)
            return discard(classify_data_error(a, name));
        while (written < offset) {
            const qint64 gap = std::min<qint64>(offset - written, sizeof zeros);
            if (auto failure = write(zeros, gap))
                return failure;
            written += gap;
        }
        if (auto failure = write(static_cast<const char*>(block), static_cast<qint64>(size)))
            return failure;
        written += static_cast<qint64>(size);
    }

    // Without an execute bit no extracted game could start on a POSIX system. Members made on
    // Windows carry no Unix mode; libarchive then reports 0664 (0444 when read-only), never an
    // execute bit. Nothing else of the recorded permissions is applied.
    if ((archive_entry_perm(entry) & 0111) != 0) {
        const QString reason = platform::add_owner_execute(out);
        if (!reason.isEmpty())
            return discard(Ending{Outcome::BadArchive, QStringLiteral("Cannot write '%1': %2").arg(target, reason)});
    }
    out.close();
    if (out.error() != QFileDevice::NoError)
        return discard(Ending{Outcome::BadArchive, QStringLiteral("Cannot write '%1': %2").arg(target, out.errorString())});

    error = folder.rename(temporary, components.last());
    if (!error.isEmpty()) {
        folder.remove_file(temporary);
        return Ending{Outcome::BadArchive, error};
    }
    return std::nullopt;
}

}  // namespace

QStringList extract_member_components(const QString& member_name, bool windows_rules)
{
    QString name = member_name;
    const int nul = name.indexOf(QChar(0));
    if (nul >= 0)
        name.truncate(nul);
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));

    QStringList parts = name.split(QLatin1Char('/'));
    if (name.startsWith(QLatin1String("//"))) {
        // UNC prefix "//server/share": two empty parts, then server and share.
        parts = parts.mid(4);
    } else if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && is_asciiletter(name.at(0))) {
        parts.first().remove(0, 2);
    }

    QStringList components;
    for (QString part : parts) {
        if (windows_rules) {
            for (QChar& c : part) {
                if (QStringLiteral(":<>|\"?*").contains(c))
                    c = QLatin1Char('_');
            }
            while (part.endsWith(QLatin1Char('.')))
                part.chop(1);
            // A device name (CON, NUL, COM1, ...), with any extension, would open the device.
            static const QRegularExpression device(
                QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"), QRegularExpression::CaseInsensitiveOption);
            if (device.match(part).hasMatch())
                part.prepend(QLatin1Char('_'));
        }
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            continue;
        components.append(part);
    }
    return components;
}

UpdateExtractWorker::UpdateExtractWorker(const QString& zip_path, const QString& extract_dir)
    : signals(new WorkerSignals), zip_path(zip_path), extract_dir(extract_dir)
{
    setAutoDelete(false);
}

UpdateExtractWorker::~UpdateExtractWorker()
{
    // A task that never ran still owns its signal object; a run has already handed it to deleteLater.
    if (!ran_.load())
        signals->deleteLater();
}

void UpdateExtractWorker::cancel()
{
    _is_cancelled.store(true);
    LOG_WARNING(QStringLiteral("Update extraction cancel requested."));
}

void UpdateExtractWorker::cleanup_zip_file()
{
    const QFileInfo info(zip_path);
    if (!info.exists() && !info.isSymLink())
        return;
    QFile file(zip_path);
    if (file.remove())
        LOG_INFO(QStringLiteral("Removed zip file: %1").arg(zip_path));
    else
        LOG_ERROR(QStringLiteral("Could not remove zip file '%1': %2").arg(zip_path, file.errorString()));
}

namespace {

Ending extract_archive(const QString& zip_path, const QString& extract_dir, const std::atomic<bool>& cancelled,
                        WorkerSignals* reporter)
{
    FileSource source;
    source.file.setFileName(zip_path);
    if (!source.file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {Outcome::BadArchive, QStringLiteral("Cannot open '%1': %2").arg(zip_path, source.file.errorString())};

    // Member names reach us as UTF-8 only under a UTF-8 character-type locale; set it for this
    // thread alone, for as long as libarchive converts names.
    const platform::ScopedUtf8Ctype utf8_names;
    QString error;

    // First pass: count the members (the reader seeks over their data).
    qint64 count = 0;
    {
        ArchivePtr a = open_reader(source, error);
        if (!a)
            return {Outcome::BadArchive, error};
        struct archive_entry* entry = nullptr;
        int r = ARCHIVE_OK;
        while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN)
            ++count;
        if (r != ARCHIVE_EOF)
            return {Outcome::BadArchive, archive_error_text(a.get())};
    }

    ArchivePtr a = open_reader(source, error);
    if (!a)
        return {Outcome::BadArchive, error};
    for (qint64 i = 0; i < count; ++i) {
        if (cancelled.load())
            return {Outcome::Cancelled, {}};

        struct archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            return {Outcome::BadArchive, archive_error_text(a.get())};

        const QString name = member_name(entry);
        const QStringList components = extract_member_components(name, platform::is_windows);
        // Only a name that ends in a separator is a folder; recorded attributes do not make one.
        const bool is_folder = name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'));

        if (is_folder) {
            platform::FolderBeneath folder;
            const QString folder_error = folder.open(extract_dir, components, true);
            if (!folder_error.isEmpty())
                return {Outcome::BadArchive, folder_error};
        } else {
            if (archive_entry_is_encrypted(entry))
                return {Outcome::Unexpected, QStringLiteral("Member '%1' is encrypted, which is not supported").arg(name)};
            const QString method = refused_method(a.get());
            if (!method.isEmpty())
                return {Outcome::Unexpected, QStringLiteral("Unsupported compression method '%1' (member '%2')").arg(method, name)};
            if (components.isEmpty()) {
                const QString shown = name.isEmpty() ? escaped_name(stored_member_name(source, i)) : name;
                return {Outcome::BadArchive, QStringLiteral("Member '%1' has no usable file name").arg(shown)};
            }
            if (auto failure = write_member(a.get(), entry, name, extract_dir, components))
                return *failure;
        }
        Q_EMIT reporter->progress(static_cast<int>((static_cast<double>(i + 1) / static_cast<double>(count)) * 100.0));
    }
    return {Outcome::Complete, {}};
}

}  // namespace

void UpdateExtractWorker::run()
{
    ran_.store(true);
    LOG_INFO(QStringLiteral("Starting extraction of %1 to %2").arg(zip_path, extract_dir));
    Q_EMIT signals->result(QVariant(QStringLiteral("extract_start")));
    try {
        const Ending end = extract_archive(zip_path, extract_dir, _is_cancelled, signals);
        switch (end.outcome) {
        case Outcome::Complete:
            Q_EMIT signals->result(QVariant(QStringLiteral("extract_complete")));
            break;
        case Outcome::Cancelled:
            Q_EMIT signals->error(QStringLiteral("Cancelled"), QStringLiteral("Extraction cancelled by user."));
            break;
        case Outcome::BadArchive:
            LOG_ERROR(QStringLiteral("Error during extraction: %1").arg(end.text));
            Q_EMIT signals->error(QStringLiteral("Extraction Error"), QStringLiteral("Could not extract files: %1").arg(end.text));
            break;
        case Outcome::Unexpected:
            LOG_CRITICAL(QStringLiteral("Unexpected error during extraction: %1").arg(end.text));
            Q_EMIT signals->error(QStringLiteral("Unexpected Error"), end.text);
            break;
        }
    } catch (const std::exception& e) {
        const QString text = QString::fromLocal8Bit(e.what());
        LOG_CRITICAL(QStringLiteral("Unexpected error during extraction: %1").arg(text));
        Q_EMIT signals->error(QStringLiteral("Unexpected Error"), text);
    }
    cleanup_zip_file();
    Q_EMIT signals->finished();
    // Released on its own (UI) thread once the emissions queued before have been delivered.
    signals->deleteLater();
}
