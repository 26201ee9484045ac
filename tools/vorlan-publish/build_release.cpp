// "vorlan-publish build": packs a game folder into the update archive and writes the manifest beside it.
#include "publish_common.h"

#include "core/containment.h"
#include "core/digest.h"
#include "core/paths.h"
#include "net/url_rule.h"
#include "release/launcher_installer.h"
#include "release/release_signature.h"
#include "release/update_index.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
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

// Where the archive's bytes go: the output file, with the digest and the size taken on the way.
struct ArchiveSink {
    QSaveFile* file = nullptr;
    Digest digest{Digest::Algorithm::Sha256};
    qint64 size = 0;
};

la_ssize_t write_to_sink(struct archive* writer, void* client, const void* buffer, size_t length)
{
    auto* sink = static_cast<ArchiveSink*>(client);
    const qint64 written = sink->file->write(static_cast<const char*>(buffer), static_cast<qint64>(length));
    if (written != static_cast<qint64>(length)) {
        archive_set_error(writer, EIO, "%s", sink->file->errorString().toUtf8().constData());
        return -1;
    }
    sink->digest.add(static_cast<const char*>(buffer), length);
    sink->size += written;
    return static_cast<la_ssize_t>(length);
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

// Copies one file into the current member, piece by piece, hashing its content on the way.
void write_file_data(struct archive* writer, const SourceEntry& entry, std::vector<char>& buffer,
                     Digest& content_digest, std::uintmax_t& bytes_done, Progress& progress,
                     std::size_t files_done)
{
    QFile input(display(entry.path));
    if (!input.open(QIODevice::ReadOnly))
        throw BuildError{QStringLiteral("cannot read %1: %2").arg(display(entry.path), input.errorString())};
    std::uintmax_t copied = 0;
    for (;;) {
        const qint64 got = input.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (got < 0)
            throw BuildError{QStringLiteral("cannot read %1: %2").arg(display(entry.path), input.errorString())};
        if (got == 0)
            break;
        copied += static_cast<std::uintmax_t>(got);
        if (copied > entry.size)
            break;
        if (archive_write_data(writer, buffer.data(), static_cast<size_t>(got)) != got)
            throw BuildError{QStringLiteral("cannot write the archive: %1").arg(QString::fromUtf8(archive_error_string(writer)))};
        content_digest.add(buffer.data(), static_cast<std::size_t>(got));
        bytes_done += static_cast<std::uintmax_t>(got);
        progress.update(files_done, bytes_done);
    }
    if (copied != entry.size)
        throw BuildError{QStringLiteral("%1 changed while it was being packed; try again").arg(display(entry.path))};
}

struct PackResult {
    QString sha256;
    qint64 size = 0;
    std::size_t file_count = 0;
    release::UpdateIndex index;
};

// Every file member is deflated (the writer's option below), empty ones too.
constexpr int kZipDeflate = 8;

// Streams every entry into a ZIP file that only takes its final name once it is complete.
PackResult pack(const std::vector<SourceEntry>& entries, const QString& archive_path)
{
    QSaveFile output(archive_path);
    output.setDirectWriteFallback(false);
    if (!output.open(QIODevice::WriteOnly))
        throw BuildError{QStringLiteral("cannot write %1: %2").arg(archive_path, output.errorString())};

    ArchiveSink sink;
    sink.file = &output;
    std::unique_ptr<struct archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    archive_write_set_format_zip(writer.get());
    // Deflate for every member, and names flagged as UTF-8 so that every unzip reads them alike.
    if (archive_write_set_options(writer.get(), "zip:compression=deflate,zip:hdrcharset=UTF-8") != ARCHIVE_OK)
        throw BuildError{QString::fromUtf8(archive_error_string(writer.get()))};
    // No blocking: every byte reaches the sink as it is written, so the bytes counted there before a
    // member's header and after its end are its exact range (and a ZIP file ends with its central
    // directory, never with padding, which would be read as garbage).
    archive_write_set_bytes_per_block(writer.get(), 0);
    if (archive_write_open(writer.get(), &sink, nullptr, write_to_sink, nullptr) != ARCHIVE_OK)
        throw BuildError{QStringLiteral("cannot write %1: %2").arg(archive_path, QString::fromUtf8(archive_error_string(writer.get())))};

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

    release::UpdateIndex index;
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> member(archive_entry_new(), archive_entry_free);
    for (const SourceEntry& entry : entries) {
        const qint64 start = sink.size;
        archive_entry_clear(member.get());
        archive_entry_set_pathname_utf8(member.get(), entry.name.c_str());
        archive_entry_set_mtime(member.get(), entry.mtime, 0);
        if (entry.is_folder) {
            archive_entry_set_filetype(member.get(), AE_IFDIR);
            archive_entry_set_perm(member.get(), 0755);
        } else {
            archive_entry_set_filetype(member.get(), AE_IFREG);
            // Only the execute bit matters to the launcher; the rest is normalised.
            archive_entry_set_perm(member.get(), entry.executable ? 0755 : 0644);
            archive_entry_set_size(member.get(), static_cast<la_int64_t>(entry.size));
        }
        if (archive_write_header(writer.get(), member.get()) != ARCHIVE_OK)
            throw BuildError{QStringLiteral("cannot add %1 to the archive: %2")
                                 .arg(QString::fromStdString(entry.name), QString::fromUtf8(archive_error_string(writer.get())))};
        Digest content_digest(Digest::Algorithm::Sha256);
        if (!entry.is_folder) {
            write_file_data(writer.get(), entry, buffer, content_digest, bytes_done, progress, files_done);
            ++files_done;
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            throw BuildError{QStringLiteral("cannot write the archive: %1").arg(QString::fromUtf8(archive_error_string(writer.get())))};
        if (!entry.is_folder) {
            release::IndexMember indexed;
            indexed.path = QString::fromStdString(entry.name);
            indexed.size = static_cast<qint64>(entry.size);
            indexed.sha256 = content_digest.hex();
            indexed.mode = archive_entry_mode(member.get());
            indexed.method = kZipDeflate;
            indexed.offset = start;
            indexed.length = sink.size - start;
            index.members.push_back(indexed);
        }
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        throw BuildError{QStringLiteral("cannot write the archive: %1").arg(QString::fromUtf8(archive_error_string(writer.get())))};
    progress.finish(files_done, bytes_done);
    if (!output.commit())
        throw BuildError{QStringLiteral("cannot write %1: %2").arg(archive_path, output.errorString())};
    index.archive_size = sink.size;
    index.archive_sha256 = sink.digest.hex();
    return {index.archive_sha256, sink.size, file_count, index};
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

// Writes the update index beside the archive (always; the manifest names it only when asked to) and
// fills in what packing found: the archive's checksum and size and the index's checksum.
void write_index(const PackResult& packed, const Layout& layout, const QString& index_path, Manifest& manifest)
{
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
    const QString failure = write_own_file(manifest_path, QByteArray::fromStdString(manifest.dump(2) + "\n"));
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
        std::printf("Upload the archive to %s/ and the index to %s, then launcher_version.json.\n",
                    layout.base_url.toUtf8().constData(), layout.index_url.toUtf8().constData());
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
        const PackResult packed = pack(entries, archive_path);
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
