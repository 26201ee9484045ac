// "vorlan-publish build": packs a game folder into the update archive and writes the manifest beside it.
#include "publish_common.h"

#include "zip_writer.h"

#include "core/containment.h"
#include "core/digest.h"
#include "core/paths.h"
#include "net/url_rule.h"
#include "platform/safe_files.h"
#include "release/launcher_installer.h"
#include "release/pieces.h"
#include "release/release_signature.h"
#include "release/update_index.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace publish {

namespace {

// One member to be: a file or a folder of the game folder.
struct SourceEntry {
    std::string name;   // UTF-8, "/"-separated, relative to the game folder; folders end with "/"
    fs::path path;
    bool is_folder = false;
    bool executable = false;
    std::uintmax_t size = 0;
    std::time_t mtime = 0;
};

// A failure that ends the build with one message.
struct BuildError {
    QString message;
};

// Paths go through UTF-8: the bytes themselves on POSIX (the tool runs under a UTF-8 locale), UTF-16
// on Windows, where the narrow forms would be the ANSI code page and lose most names.
fs::path to_fs_path(const QString& path)
{
    return fs::u8path(path.toStdString());
}

QString display(const fs::path& path)
{
    return QString::fromStdString(path.u8string());
}

bool is_valid_utf8(const std::string& bytes)
{
    const QByteArray raw = QByteArray::fromStdString(bytes);
    return QString::fromUtf8(raw).toUtf8() == raw;
}

std::time_t modification_time(const fs::path& path)
{
    // Whole seconds as the file system keeps them. Converting file_time_type through the two clocks'
    // now() jitters, and two builds of one folder could then differ across a second.
    const QDateTime stamp = QFileInfo(QString::fromStdU16String(path.u16string())).lastModified();
    return stamp.isValid() ? static_cast<std::time_t>(stamp.toSecsSinceEpoch()) : 0;
}

// Every file and folder below `root`, sorted by name so that the archive's order never depends on
// the file system. A link to a file is packed as the file it points to, since the launcher never
// creates links; anything else that is not a plain file or folder is refused.
std::vector<SourceEntry> collect_entries(const fs::path& root)
{
    std::vector<SourceEntry> entries;
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
    if (error)
        throw BuildError{QStringLiteral("cannot read the game folder %1: %2")
                             .arg(display(root), QString::fromStdString(error.message()))};
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error)
            throw BuildError{QStringLiteral("cannot read %1: %2")
                                 .arg(display(it->path()), QString::fromStdString(error.message()))};
        const fs::path& path = it->path();
        SourceEntry entry;
        entry.path = path;
        entry.name = path.lexically_relative(root).generic_u8string();
        if (!is_valid_utf8(entry.name))
            throw BuildError{QStringLiteral("the name %1 is not valid UTF-8; rename it").arg(display(path))};

        fs::file_status status = fs::symlink_status(path, error);
        if (!error && fs::is_symlink(status)) {
            status = fs::status(path, error);
            if (error || !fs::is_regular_file(status))
                throw BuildError{QStringLiteral("%1 is a link to something other than a file; the launcher only "
                                                "installs files and folders")
                                     .arg(display(path))};
        }
        if (error)
            throw BuildError{QStringLiteral("cannot read %1: %2").arg(display(path), QString::fromStdString(error.message()))};

        if (fs::is_directory(status)) {
            entry.is_folder = true;
            entry.name += '/';
        } else if (fs::is_regular_file(status)) {
            entry.size = fs::file_size(path, error);
            if (error)
                throw BuildError{QStringLiteral("cannot read %1: %2").arg(display(path), QString::fromStdString(error.message()))};
            const fs::perms exec_bits = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
            entry.executable = (status.permissions() & exec_bits) != fs::perms::none;
        } else {
            throw BuildError{QStringLiteral("%1 is neither a file nor a folder").arg(display(path))};
        }
        entry.mtime = modification_time(path);
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const SourceEntry& a, const SourceEntry& b) { return a.name < b.name; });
    return entries;
}

QString mebibytes(std::uintmax_t bytes)
{
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1);
}

class Progress {
public:
    Progress(std::size_t file_count, std::uintmax_t total_bytes)
        : enabled_(stdout_is_terminal()), file_count_(file_count), total_bytes_(total_bytes)
    {
        clock_.start();
    }

    void update(std::size_t files_done, std::uintmax_t bytes_done, bool force = false)
    {
        if (!enabled_ || (!force && clock_.elapsed() < 200))
            return;
        clock_.restart();
        const int percent = total_bytes_ > 0 ? static_cast<int>(bytes_done * 100 / total_bytes_) : 100;
        std::printf("\rPacking: %3d%% (%zu of %zu files, %s of %s MiB)", percent, files_done, file_count_,
                    mebibytes(bytes_done).toUtf8().constData(), mebibytes(total_bytes_).toUtf8().constData());
        std::fflush(stdout);
    }

    void finish(std::size_t files_done, std::uintmax_t bytes_done)
    {
        update(files_done, bytes_done, true);
        if (enabled_)
            std::printf("\n");
    }

private:
    bool enabled_;
    std::size_t file_count_;
    std::uintmax_t total_bytes_;
    QElapsedTimer clock_;
};

// Reads a file being packed, and notices when it is not the size it had when the folder was read.
class SourceFile {
public:
    explicit SourceFile(const SourceEntry& entry) : entry_(entry), file_(display(entry.path))
    {
        if (!file_.open(QIODevice::ReadOnly))
            throw BuildError{QStringLiteral("cannot read %1: %2").arg(display(entry.path), file_.errorString())};
    }

    // Up to `size` bytes; 0 at the end.
    std::size_t read(char* data, std::size_t size)
    {
        const qint64 got = file_.read(data, static_cast<qint64>(size));
        if (got < 0)
            throw BuildError{QStringLiteral("cannot read %1: %2").arg(display(entry_.path), file_.errorString())};
        read_ += static_cast<std::uintmax_t>(got);
        if (read_ > entry_.size || (got == 0 && read_ != entry_.size))
            throw BuildError{QStringLiteral("%1 changed while it was being packed; try again").arg(display(entry_.path))};
        return static_cast<std::size_t>(got);
    }

private:
    const SourceEntry& entry_;
    QFile file_;
    std::uintmax_t read_ = 0;
};

// What one file member gave the index: its content's SHA-256 and, when written as pieces, their list.
struct WrittenContent {
    QString sha256;
    std::optional<release::PieceList> pieces;
};

void check_written(const QString& failure)
{
    if (!failure.isEmpty())
        throw BuildError{QStringLiteral("cannot write the archive: %1").arg(failure)};
}

// Copies one file into the current member, deflated by minizip.
WrittenContent write_whole(ZipWriter& writer, const SourceEntry& entry, std::vector<char>& buffer,
                           std::uintmax_t& bytes_done, Progress& progress, std::size_t files_done)
{
    SourceFile input(entry);
    Digest content(Digest::Algorithm::Sha256);
    while (const std::size_t got = input.read(buffer.data(), buffer.size())) {
        check_written(writer.write(buffer.data(), got));
        content.add(buffer.data(), got);
        bytes_done += got;
        progress.update(files_done, bytes_done);
    }
    return {content.hex(), std::nullopt};
}

// Copies one file into the current member as pieces: cut where the content says, each piece
// deflated alone and written as it is. The window holds the longest piece and more, so a cut is
// always taken over as much as PieceCutter needs, whatever the file's size.
WrittenContent write_pieces(ZipWriter& writer, const SourceEntry& entry, std::uintmax_t& bytes_done,
                            Progress& progress, std::size_t files_done, quint32& crc)
{
    SourceFile input(entry);
    Digest content(Digest::Algorithm::Sha256);
    release::PieceEncoder encoder;
    release::PieceList list;
    list.data_offset = writer.position();
    std::vector<char> window(2 * release::PIECE_MAX_BYTES);
    std::size_t start = 0;
    std::size_t end = 0;
    bool at_end = false;
    qint64 content_offset = 0;
    QByteArray compressed;
    crc = static_cast<quint32>(crc32(0L, Z_NULL, 0));
    for (;;) {
        // Refilled until more than a longest piece is left, or the file ends: a cut that takes
        // everything left is then the member's last piece.
        if (!at_end && end - start <= release::PIECE_MAX_BYTES) {
            std::copy(window.begin() + static_cast<std::ptrdiff_t>(start), window.begin() + static_cast<std::ptrdiff_t>(end),
                      window.begin());
            end -= start;
            start = 0;
            while (!at_end && end < window.size()) {
                const std::size_t got = input.read(window.data() + end, window.size() - end);
                at_end = got == 0;
                end += got;
            }
        }
        if (start == end)
            break;
        const char* piece_data = window.data() + start;
        const std::size_t size = release::PieceCutter::cut(reinterpret_cast<const unsigned char*>(piece_data), end - start);
        const bool last = at_end && start + size == end;
        compressed.clear();
        if (!encoder.encode(piece_data, size, last, compressed))
            throw BuildError{QStringLiteral("cannot compress %1").arg(display(entry.path))};
        release::Piece piece;
        piece.offset = content_offset;
        piece.size = static_cast<qint64>(size);
        piece.archive_size = compressed.size();
        piece.sha256 = QByteArray::fromHex(Digest::of(Digest::Algorithm::Sha256, QByteArray::fromRawData(piece_data, static_cast<int>(size))).toLatin1());
        check_written(writer.write(compressed.constData(), static_cast<std::size_t>(compressed.size())));
        // The writer keeps up to 64 KiB before writing it out; the piece's place follows from the sizes.
        piece.archive_offset = list.pieces.empty() ? list.data_offset
                                                   : list.pieces.back().archive_offset + list.pieces.back().archive_size;
        list.pieces.push_back(piece);
        content.add(piece_data, size);
        crc = static_cast<quint32>(crc32(crc, reinterpret_cast<const Bytef*>(piece_data), static_cast<uInt>(size)));
        content_offset += piece.size;
        start += size;
        bytes_done += size;
        progress.update(files_done, bytes_done);
    }
    return {content.hex(), std::move(list)};
}

// A member's piece list, as it is written beside the index.
struct PieceListFile {
    QString name;
    QByteArray body;
};

struct PackResult {
    QString sha256;
    qint64 size = 0;
    std::size_t file_count = 0;
    release::UpdateIndex index;
    std::vector<PieceListFile> piece_lists;
};

// Every file member is deflated, empty ones too.
constexpr int kZipDeflate = 8;

// Unix modes as the launcher reads them: only the execute bit matters, the rest is normalised.
constexpr quint32 kFolderMode = 040755;
constexpr quint32 kProgramMode = 0100755;
constexpr quint32 kFileMode = 0100644;

// The archive under a temporary name in the output folder, renamed into place once complete; removed
// when the build fails on the way.
class ArchiveFile {
public:
    explicit ArchiveFile(const QString& archive_path)
        : final_name_(QFileInfo(archive_path).fileName()),
          part_name_(QStringLiteral(".") + final_name_ + QStringLiteral(".part"))
    {
        QString error = folder_.open(QFileInfo(archive_path).absolutePath(), {}, false);
        bool name_taken = false;
        if (error.isEmpty())
            error = folder_.create_file(part_name_, file_, name_taken);
        if (name_taken && folder_.remove_file(part_name_))  // left by a build that was stopped
            error = folder_.create_file(part_name_, file_, name_taken);
        if (!error.isEmpty())
            throw BuildError{QStringLiteral("cannot write %1: %2").arg(archive_path, error)};
        created_ = true;
    }
    ~ArchiveFile()
    {
        if (created_) {
            file_.close();
            folder_.remove_file(part_name_);
        }
    }
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    QFile& file() { return file_; }
    QString part_path() const { return path_join(folder_.path(), part_name_); }

    // Flushes it to disk and gives it its final name.
    void commit(const QString& archive_path)
    {
        QString error = platform::flush_to_disk(file_);
        file_.close();
        if (error.isEmpty())
            error = folder_.rename(part_name_, final_name_);
        if (!error.isEmpty())
            throw BuildError{QStringLiteral("cannot write %1: %2").arg(archive_path, error)};
        created_ = false;
    }

private:
    platform::FolderBeneath folder_;
    QFile file_;
    QString final_name_;
    QString part_name_;
    bool created_ = false;
};

QString sha256_of_file(const QString& path, qint64& size)
{
    QFile file;
    const QString refused = platform::open_regular_file(path, file);
    if (!refused.isEmpty())
        throw BuildError{QStringLiteral("cannot read the archive back: %1").arg(refused)};
    Digest digest(Digest::Algorithm::Sha256);
    std::vector<char> buffer(1 << 20);
    const FileHashing hashed = hash_file(file, buffer, [&digest](const char* data, std::size_t length) {
        digest.add(data, length);
        return true;
    });
    if (hashed.ending != FileHashing::Ending::End)
        throw BuildError{QStringLiteral("cannot read the archive back: %1").arg(file.errorString())};
    size = hashed.bytes;
    return digest.hex();
}

// Writes every entry into a ZIP file that only takes its final name once it is complete. Files of
// at least `piece_threshold` bytes (0: none) are written as pieces.
PackResult pack(const std::vector<SourceEntry>& entries, const QString& archive_path, qint64 piece_threshold)
{
    ArchiveFile output(archive_path);
    ZipWriter writer(output.file(), output.part_path());
    check_written(writer.open());

    std::size_t file_count = 0;
    std::uintmax_t total_bytes = 0;
    for (const SourceEntry& entry : entries) {
        file_count += entry.is_folder ? 0 : 1;
        total_bytes += entry.size;
    }
    Progress progress(file_count, total_bytes);
    std::vector<char> buffer(1 << 16);
    std::uintmax_t bytes_done = 0;
    std::size_t files_done = 0;

    PackResult packed;
    for (const SourceEntry& entry : entries) {
        const qint64 start = writer.position();
        ZipMemberHeader header;
        header.name = entry.name;
        header.is_folder = entry.is_folder;
        header.mode = entry.is_folder ? kFolderMode : entry.executable ? kProgramMode : kFileMode;
        header.mtime = entry.mtime;
        header.size = entry.size;
        const bool as_pieces =
            !entry.is_folder && piece_threshold > 0 && entry.size > 0 && entry.size >= static_cast<std::uintmax_t>(piece_threshold);
        const QString opened = writer.begin_member(header, as_pieces);
        if (!opened.isEmpty())
            throw BuildError{QStringLiteral("cannot add %1 to the archive: %2").arg(QString::fromStdString(entry.name), opened)};
        if (entry.is_folder) {
            check_written(writer.end_member());
            continue;
        }
        WrittenContent written;
        if (as_pieces) {
            quint32 crc = 0;
            written = write_pieces(writer, entry, bytes_done, progress, files_done, crc);
            check_written(writer.end_raw_member(entry.size, crc));
        } else {
            written = write_whole(writer, entry, buffer, bytes_done, progress, files_done);
            check_written(writer.end_member());
        }
        ++files_done;
        release::IndexMember indexed;
        indexed.path = QString::fromStdString(entry.name);
        indexed.size = static_cast<qint64>(entry.size);
        indexed.sha256 = written.sha256;
        indexed.mode = header.mode;
        indexed.method = kZipDeflate;
        indexed.offset = start;
        indexed.length = writer.position() - start;
        if (written.pieces) {
            const QByteArray body = release::serialize_piece_list(*written.pieces);
            indexed.pieces_sha256 = Digest::of(Digest::Algorithm::Sha256, body);
            indexed.pieces_bytes = body.size();
            packed.piece_lists.push_back({release::piece_list_file_name(indexed.pieces_sha256), body});
        }
        packed.index.members.push_back(indexed);
    }
    check_written(writer.close());
    progress.finish(files_done, bytes_done);
    // minizip goes back to complete headers, so the digest is taken from the finished file.
    packed.sha256 = sha256_of_file(output.part_path(), packed.size);
    output.commit(archive_path);
    packed.file_count = file_count;
    packed.index.archive_size = packed.size;
    packed.index.archive_sha256 = packed.sha256;
    return packed;
}

Manifest read_servers_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw BuildError{QStringLiteral("cannot read the servers file %1: %2").arg(path, file.errorString())};
    const QByteArray body = file.readAll();
    Manifest servers;
    try {
        servers = Manifest::parse(body.constData(), body.constData() + body.size());
    } catch (const nlohmann::json::exception& failure) {
        throw BuildError{QStringLiteral("the servers file %1 is not valid JSON: %2").arg(path, QString::fromUtf8(failure.what()))};
    }
    if (!servers.is_array())
        throw BuildError{QStringLiteral("the servers file %1 must hold a JSON array of server objects").arg(path)};
    return servers;
}

// The manifest in the order a person reads it; the checksum and size are filled in after packing.
Manifest make_manifest(const BuildOptions& options, const QString& update_url, const Manifest& servers)
{
    Manifest manifest = Manifest::object();
    manifest["version"] = options.version.toStdString();
    manifest["update_url"] = update_url.toStdString();
    manifest["update_checksum_sha256"] = std::string(64, '0');
    manifest["update_size_bytes"] = 1;
    if (!options.mirrors.isEmpty()) {
        Manifest mirrors = Manifest::array();
        for (const QString& mirror : options.mirrors)
            mirrors.push_back(mirror.toStdString());
        manifest["update_mirrors"] = mirrors;
    }
    if (!options.index_url.isEmpty()) {
        manifest["update_index_url"] = options.index_url.toStdString();
        manifest["update_index_checksum"] = std::string(64, '0');
    }
    if (!options.launcher_version.isEmpty())
        manifest["launcher_version"] = options.launcher_version.toStdString();
    if (!options.launcher_update_url.isEmpty())
        manifest["launcher_update_url"] = options.launcher_update_url.toStdString();
    if (!options.background_url.isEmpty())
        manifest["background_url"] = options.background_url.toStdString();
    if (!options.icon_url.isEmpty())
        manifest["icon"] = options.icon_url.toStdString();
    if (!servers.is_null())
        manifest["servers"] = servers;
    return manifest;
}

// A launcher installer named on the command line: its file read once for size and digest.
struct InstallerFile {
    QString platform;
    QString path;
    QString name;  // the file name it is uploaded under
    qint64 size = 0;
    QString sha256;
};

std::vector<InstallerFile> read_installer_files(const BuildOptions& options)
{
    static const QRegularExpression platform_pattern(QStringLiteral("^[a-z0-9][a-z0-9_-]*$"));
    std::vector<InstallerFile> files;
    std::set<QString> platforms;
    for (const auto& [platform, path] : options.launcher_installers) {
        if (!platform_pattern.match(platform).hasMatch())
            throw BuildError{QStringLiteral("--launcher-installer platform \"%1\" must be lower-case letters, digits, "
                                            "'-' or '_', e.g. windows-x64")
                                 .arg(platform)};
        if (!platforms.insert(platform).second)
            throw BuildError{QStringLiteral("--launcher-installer names %1 twice").arg(platform)};
        const QFileInfo info(path);
        if (!info.isFile())
            throw BuildError{QStringLiteral("the launcher installer %1 is not a file").arg(path)};
        if (info.size() <= 0 || info.size() > release::MAX_LAUNCHER_INSTALLER_BYTES)
            throw BuildError{QStringLiteral("the launcher installer %1 holds %2 bytes; launchers take 1 to %3")
                                 .arg(path)
                                 .arg(info.size())
                                 .arg(release::MAX_LAUNCHER_INSTALLER_BYTES)};
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw BuildError{QStringLiteral("cannot read the launcher installer %1: %2").arg(path, file.errorString())};
        Digest digest(Digest::Algorithm::Sha256);
        std::vector<char> buffer(1 << 20);
        const FileHashing hashed = hash_file(file, buffer, [&digest](const char* data, std::size_t size) {
            digest.add(data, size);
            return true;
        });
        if (hashed.ending == FileHashing::Ending::Failed || hashed.bytes != info.size())
            throw BuildError{QStringLiteral("cannot read the launcher installer %1: %2").arg(path, file.errorString())};
        files.push_back({platform, info.absoluteFilePath(), info.fileName(), hashed.bytes, digest.hex()});
    }
    return files;
}

// Copies an installer into the output folder (under a temporary name first), unless it lies there.
void copy_installer(const InstallerFile& installer, const QString& out_dir)
{
    const QString target = path_join(out_dir, installer.name);
    if (QFileInfo(target).canonicalFilePath() == QFileInfo(installer.path).canonicalFilePath())
        return;
    const QString part = target + QStringLiteral(".part");
    QFile::remove(part);
    if (!QFile::copy(installer.path, part))
        throw BuildError{QStringLiteral("cannot copy %1 to %2").arg(installer.path, part)};
    QFile::remove(target);
    if (!QFile::rename(part, target)) {
        QFile::remove(part);
        throw BuildError{QStringLiteral("cannot write %1").arg(target)};
    }
}

void validate_options(const BuildOptions& options)
{
    // The version names the archive file and is compared as text with what a player has installed.
    static const QRegularExpression version_pattern(QStringLiteral("^[A-Za-z0-9._+-]+$"));
    if (!version_pattern.match(options.version).hasMatch())
        throw BuildError{QStringLiteral("--version \"%1\" must be letters, digits, '.', '_', '+' or '-' (no spaces)")
                             .arg(options.version)};
    const QUrl base(options.base_url, QUrl::StrictMode);
    if (!net::is_https_url(options.base_url) || base.hasQuery() || base.hasFragment())
        throw BuildError{QStringLiteral("--base-url \"%1\" must be an https:// URL without query or fragment, the "
                                        "folder the archive is served from")
                             .arg(options.base_url)};
    if (!options.index_url.isEmpty() && !net::is_https_url(options.index_url))
        throw BuildError{QStringLiteral("--index-url \"%1\" must be an https:// URL").arg(options.index_url)};
    for (const QString& mirror : options.mirrors) {
        if (!net::is_https_url(mirror))
            throw BuildError{QStringLiteral("--mirror \"%1\" must be an https:// URL").arg(mirror)};
    }
    const QFileInfo game(options.game_dir);
    if (!game.exists())
        throw BuildError{QStringLiteral("the game folder %1 does not exist").arg(options.game_dir)};
    if (!game.isDir())
        throw BuildError{QStringLiteral("%1 is not a folder").arg(options.game_dir)};
    if (path_holds(resolved_path(options.game_dir), resolved_path(options.out_dir), true))
        throw BuildError{QStringLiteral("the output folder %1 lies inside the game folder; the archive would pack itself")
                             .arg(options.out_dir)};
}

// Where the release's files go and what the manifest calls them.
struct Layout {
    QString base_url;  // without a trailing "/"
    QString archive_name;
    QString index_name;
    // The update index's URL as the manifest names it; empty: the manifest names no index.
    QString index_url;
};

Layout layout_of(const BuildOptions& options)
{
    Layout layout;
    layout.base_url = options.base_url;
    while (layout.base_url.endsWith('/'))
        layout.base_url.chop(1);
    layout.archive_name = QStringLiteral("vorlan-%1.zip").arg(options.version);
    layout.index_name = release::update_index_file_name(layout.archive_name);
    layout.index_url = options.index_url;
    if (options.with_index && layout.index_url.isEmpty())
        layout.index_url = layout.base_url + QLatin1Char('/') + layout.index_name;
    return layout;
}

// The manifest before packing (checksum and size to come) and the installers it names. Refused here,
// before the long part, when the launcher would refuse it anyway.
struct Draft {
    Manifest manifest;
    std::vector<InstallerFile> installers;
};

Draft draft_release(const BuildOptions& options, const Layout& layout, Findings& findings)
{
    const Manifest servers = options.servers_file.isEmpty() ? Manifest() : read_servers_file(options.servers_file);
    BuildOptions settled = options;
    settled.index_url = layout.index_url;
    Draft draft;
    draft.manifest = make_manifest(settled, layout.base_url + QLatin1Char('/') + layout.archive_name, servers);
    draft.installers = read_installer_files(options);
    for (const InstallerFile& installer : draft.installers) {
        const QString url = layout.base_url + QLatin1Char('/') + QString::fromUtf8(QUrl::toPercentEncoding(installer.name));
        draft.manifest["launcher_installers"][installer.platform.toStdString()] = {
            {"url", url.toStdString()}, {"sha256", installer.sha256.toStdString()}, {"size", installer.size}};
    }
    if (!draft.installers.empty() && options.sign_key.isEmpty())
        std::printf("warning: launchers run an installer only from a signed manifest; without --sign players "
                    "get the download page\n");

    check_manifest(draft.manifest, findings);
    findings.print(true);
    if (findings.has_errors())
        throw BuildError{QStringLiteral("the manifest would not work; nothing was written")};
    return draft;
}

// The game folder's entries to pack. The servers' programs are executable in the archive also when
// the game folder lies on a file system without execute bits (Windows), so players on Linux can
// start them.
std::vector<SourceEntry> game_entries(const BuildOptions& options, const Manifest& manifest, Findings& findings)
{
    std::vector<SourceEntry> entries = collect_entries(to_fs_path(options.game_dir));
    const std::set<QString> programs = server_programs(manifest);
    std::set<QString> files;
    for (SourceEntry& entry : entries) {
        if (entry.is_folder)
            continue;
        files.insert(QString::fromStdString(entry.name));
        entry.executable = entry.executable || programs.count(QString::fromStdString(entry.name)) > 0;
    }
    check_server_executables(manifest, files, findings);
    findings.print(true);
    return entries;
}

// Writes the update index beside the archive (always; the manifest names it only when asked to) with
// the piece lists beside it, and fills in what packing found: the archive's checksum and size and
// the index's checksum.
void write_index(const PackResult& packed, const Layout& layout, const QString& index_path, Manifest& manifest)
{
    for (const PieceListFile& list : packed.piece_lists) {
        const QString path = path_join(QFileInfo(index_path).path(), list.name);
        const QString failure = write_own_file(path, list.body);
        if (!failure.isEmpty())
            throw BuildError{QStringLiteral("cannot write %1: %2").arg(path, failure)};
    }
    const QByteArray index_body = release::serialize_update_index(packed.index);
    if (!layout.index_url.isEmpty() && index_body.size() > release::MAX_UPDATE_INDEX_BYTES)
        throw BuildError{QStringLiteral("the update index would take %1 bytes, more than the %2 a launcher reads; "
                                        "build without --index")
                             .arg(index_body.size())
                             .arg(release::MAX_UPDATE_INDEX_BYTES)};
    const QString index_failure = write_own_file(index_path, index_body);
    if (!index_failure.isEmpty())
        throw BuildError{QStringLiteral("cannot write %1: %2").arg(index_path, index_failure)};
    manifest["update_checksum_sha256"] = packed.sha256.toStdString();
    manifest["update_size_bytes"] = packed.size;
    if (!layout.index_url.isEmpty())
        manifest["update_index_checksum"] = Digest::of(Digest::Algorithm::Sha256, index_body).toStdString();
}

// Writes the manifest, signed and stamped when there is a key.
void write_manifest(const BuildOptions& options, const Layout& layout, const SigningKey* key, const QString& manifest_path,
                    Manifest& manifest)
{
    if (key != nullptr) {
        const QString manifest_url = options.manifest_url.isEmpty()
                                         ? layout.base_url + QStringLiteral("/launcher_version.json")
                                         : options.manifest_url;
        const QString refused = stamp_signing_fields(manifest, options.expires_in_days, manifest_url);
        if (!refused.isEmpty())
            throw BuildError{refused};
        const QString failure = write_signed_manifest(manifest_path, manifest, *key);
        if (!failure.isEmpty())
            throw BuildError{failure};
        return;
    }
    const QString failure = write_own_file(manifest_path, manifest_bytes(manifest));
    if (!failure.isEmpty())
        throw BuildError{QStringLiteral("cannot write %1: %2").arg(manifest_path, failure)};
}

// What was written, and what to upload in which order.
void print_written(const BuildOptions& options, const Layout& layout, const PackResult& packed, const Draft& draft,
                   const SigningKey* key, const QString& archive_path, const QString& index_path,
                   const QString& manifest_path)
{
    std::printf("Wrote %s (%zu files, %lld bytes, SHA-256 %s)\n", archive_path.toUtf8().constData(),
                packed.file_count, static_cast<long long>(packed.size), packed.sha256.toUtf8().constData());
    std::printf("Wrote %s\n", index_path.toUtf8().constData());
    if (!packed.piece_lists.empty())
        std::printf("Wrote %zu piece lists (*.pieces) beside it, for the files of %lld bytes or more\n",
                    packed.piece_lists.size(), static_cast<long long>(options.piece_threshold));
    std::printf("Wrote %s\n", manifest_path.toUtf8().constData());
    if (key != nullptr)
        std::printf("Wrote %s.sig (signed with key %s for %s, signed_at %s)\n", manifest_path.toUtf8().constData(),
                    release::key_text(key->public_key()).toLatin1().constData(),
                    draft.manifest[release::MANIFEST_URL_KEY].get<std::string>().c_str(),
                    draft.manifest["signed_at"].get<std::string>().c_str());
    for (const InstallerFile& installer : draft.installers)
        std::printf("Wrote %s (launcher installer for %s, %lld bytes, SHA-256 %s)\n",
                    path_join(options.out_dir, installer.name).toUtf8().constData(),
                    installer.platform.toUtf8().constData(), static_cast<long long>(installer.size),
                    installer.sha256.toUtf8().constData());
    if (layout.index_url.isEmpty()) {
        std::printf("Upload the archive, then launcher_version.json, to %s/ (the manifest names no update index: "
                    "every update downloads the whole archive; build with --index to offer small updates).\n",
                    layout.base_url.toUtf8().constData());
    } else {
        if (packed.piece_lists.empty())
            std::printf("Upload the archive to %s/ and the index to %s, then launcher_version.json.\n",
                        layout.base_url.toUtf8().constData(), layout.index_url.toUtf8().constData());
        else
            std::printf("Upload the archive to %s/, the index to %s and its %zu piece lists (*.pieces) to the same "
                        "folder as the index, then launcher_version.json.\n",
                        layout.base_url.toUtf8().constData(), layout.index_url.toUtf8().constData(),
                        packed.piece_lists.size());
    }
}

}  // namespace

int run_build(const BuildOptions& options)
{
    try {
        validate_options(options);
        // The key is read first: a build that cannot be signed is not worth packing.
        std::unique_ptr<SigningKey> key;
        if (!options.sign_key.isEmpty()) {
            QString key_error;
            key = SigningKey::load(options.sign_key, key_error);
            if (!key)
                throw BuildError{key_error};
        }
        const Layout layout = layout_of(options);
        Findings findings;
        Draft draft = draft_release(options, layout, findings);
        const std::vector<SourceEntry> entries = game_entries(options, draft.manifest, findings);

        if (!QDir().mkpath(options.out_dir))
            throw BuildError{QStringLiteral("cannot create the output folder %1").arg(options.out_dir)};
        const QString archive_path = path_join(options.out_dir, layout.archive_name);
        const QString manifest_path = path_join(options.out_dir, QStringLiteral("launcher_version.json"));
        const QString index_path = path_join(options.out_dir, layout.index_name);
        const PackResult packed = pack(entries, archive_path, options.piece_threshold);
        for (const InstallerFile& installer : draft.installers)
            copy_installer(installer, options.out_dir);
        write_index(packed, layout, index_path, draft.manifest);
        write_manifest(options, layout, key.get(), manifest_path, draft.manifest);
        print_written(options, layout, packed, draft, key.get(), archive_path, index_path, manifest_path);
        return EXIT_OK;
    } catch (const BuildError& failure) {
        print_error(failure.message);
        return EXIT_FAILED;
    }
}

}  // namespace publish
