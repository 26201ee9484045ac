// Shared pieces of vorlan-publish: messages, the terminal test, SHA-256, URL and path rules, archive reading.
#include "publish_common.h"

#include "platform/platform.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace publish {

void print_error(const QString& message)
{
    const QByteArray line = "vorlan-publish: error: " + message.toUtf8() + '\n';
    std::fflush(stdout);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

bool stdout_is_terminal()
{
    return platform::stdout_is_terminal();
}

// Names in a release are UTF-8 whatever locale the publisher's shell (or cron job) runs under.
void use_utf8_locale()
{
    platform::use_utf8_locale();
}

Sha256::Sha256() : context_(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(context_, EVP_sha256(), nullptr);
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(context_);
}

void Sha256::add(const void* data, std::size_t size)
{
    EVP_DigestUpdate(context_, data, size);
}

QString Sha256::hex_digest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_, digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}

std::size_t Findings::error_count() const
{
    std::size_t count = 0;
    for (const Finding& finding : items_)
        count += finding.level == Finding::Level::Error ? 1 : 0;
    return count;
}

void Findings::print(bool problems_only)
{
    for (; printed_ < items_.size(); ++printed_) {
        const Finding& finding = items_[printed_];
        if (problems_only && (finding.level == Finding::Level::Ok || finding.level == Finding::Level::Note))
            continue;
        const char* prefix = "ok: ";
        switch (finding.level) {
        case Finding::Level::Note: prefix = "note: "; break;
        case Finding::Level::Warning: prefix = "warning: "; break;
        case Finding::Level::Error: prefix = "error: "; break;
        case Finding::Level::Ok: break;
        }
        std::printf("%s%s\n", prefix, finding.text.toUtf8().constData());
    }
    std::fflush(stdout);
}

bool is_https_url(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme() == QLatin1String("https") && !parsed.host().isEmpty();
}

QString url_file_name(const QString& url)
{
    return QUrl(url).path().section('/', -1);
}

std::optional<QStringList> relative_components(const QString& path)
{
    if (path.startsWith('/') || path.startsWith('\\'))
        return std::nullopt;
    if (path.size() >= 2 && path[1] == ':' && path[0].isLetter())
        return std::nullopt;
    QStringList components;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    for (const QString& part : path.split(separators, Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (components.isEmpty())
                return std::nullopt;
            components.removeLast();
            continue;
        }
        components.append(part);
    }
    return components;
}

namespace {

using ArchivePtr = std::unique_ptr<struct archive, decltype(&archive_read_free)>;

QString archive_failure(struct archive* reader)
{
    const char* text = archive_error_string(reader);
    return text != nullptr ? QString::fromUtf8(text) : QStringLiteral("unknown archive error");
}

// Reads every member through, as an extraction would, so that damaged data, encrypted members and
// unknown compression methods show up here and not on a player's machine.
void read_members(const QString& path, ArchiveReport& report)
{
    ArchivePtr reader(archive_read_new(), archive_read_free);
    archive_read_support_format_zip_seekable(reader.get());
    // The launcher's own reading: names without the UTF-8 flag are code page 437.
    archive_read_set_options(reader.get(), "zip:hdrcharset=CP437");
    // Windows: the wide name, since the ANSI code page cannot spell every folder.
    const int opened = platform::is_windows
        ? archive_read_open_filename_w(reader.get(), path.toStdWString().c_str(), 65536)
        : archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), 65536);
    if (opened != ARCHIVE_OK) {
        report.error = archive_failure(reader.get());
        return;
    }
    std::vector<char> buffer(65536);
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return;
        if (status != ARCHIVE_OK) {
            report.error = archive_failure(reader.get());
            return;
        }
        ++report.member_count;
        const char* utf8_name = archive_entry_pathname_utf8(entry);
        const QString name = utf8_name != nullptr ? QString::fromUtf8(utf8_name) : QString();
        if (archive_entry_is_encrypted(entry)) {
            report.error = QStringLiteral("member \"%1\" is encrypted").arg(name);
            return;
        }
        const std::optional<QStringList> components = relative_components(name);
        if (!components)
            report.names_out_of_place.append(name);
        else if (archive_entry_filetype(entry) != AE_IFDIR && !name.endsWith('/') && !components->isEmpty())
            report.files.insert(components->join('/'));
        for (;;) {
            const la_ssize_t got = archive_read_data(reader.get(), buffer.data(), buffer.size());
            if (got == 0)
                break;
            if (got < 0) {
                report.error = QStringLiteral("member \"%1\": %2").arg(name, archive_failure(reader.get()));
                return;
            }
        }
    }
}

}  // namespace

ArchiveReport inspect_archive(const QString& path)
{
    ArchiveReport report;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        report.error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return report;
    }
    Sha256 digest;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const qint64 got = file.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (got < 0) {
            report.error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return report;
        }
        if (got == 0)
            break;
        digest.add(buffer.data(), static_cast<std::size_t>(got));
        report.size += got;
    }
    report.sha256 = digest.hex_digest();
    read_members(path, report);
    return report;
}

void check_archive_against_manifest(const Manifest& manifest, const ArchiveReport& report, Findings& findings)
{
    if (!report.error.isEmpty())
        findings.error(QStringLiteral("the archive cannot be extracted: %1").arg(report.error));
    else
        findings.ok(QStringLiteral("the archive reads cleanly: %1 members").arg(report.member_count));
    for (const QString& name : report.names_out_of_place)
        findings.warning(QStringLiteral("archive member \"%1\" is absolute or climbs upwards; the launcher keeps it "
                                        "inside the game directory, but not where its name says")
                             .arg(name));

    const auto size = manifest.find("update_size_bytes");
    if (size != manifest.end() && size->is_number_integer()) {
        const auto expected = size->get<std::int64_t>();
        if (expected != report.size)
            findings.error(QStringLiteral("update_size_bytes is %1 but the archive has %2 bytes").arg(expected).arg(report.size));
        else
            findings.ok(QStringLiteral("the archive's size matches update_size_bytes (%1 bytes)").arg(report.size));
    }

    const auto checksum = manifest.find("update_checksum_sha256");
    if (checksum != manifest.end() && checksum->is_string() && !checksum->get<std::string>().empty()) {
        const QString expected = QString::fromStdString(checksum->get<std::string>());
        if (expected.toLower() != report.sha256)
            findings.error(QStringLiteral("the archive's SHA-256 is %1, not update_checksum_sha256: the launcher would "
                                          "refuse it with \"File verification failed.\"")
                               .arg(report.sha256));
        else
            findings.ok(QStringLiteral("the archive's SHA-256 matches update_checksum_sha256"));
    }
}

}  // namespace publish
