// "vorlan-publish check": what the launcher would do with a manifest and, where it can be reached, its archive.
#include "publish_common.h"

#include "launcher_version.h"
#include "net/http_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cstdio>

namespace publish {

namespace {

QString text_of(const Manifest& value)
{
    return QString::fromStdString(value.get<std::string>());
}

// A short rendering of any JSON value for messages.
QString shown(const Manifest& value)
{
    QString text = QString::fromStdString(value.dump());
    if (text.size() > 80)
        text = text.left(77) + QStringLiteral("...");
    return text;
}

// Missing, null and "" all mean "no value" to the launcher.
bool holds_no_value(const Manifest& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty());
}

void check_version(const Manifest& manifest, Findings& findings)
{
    if (holds_no_value(manifest, "version")) {
        findings.error(QStringLiteral("version is missing or empty: the launcher reports \"Version info missing "
                                      "from server response.\" and installs nothing"));
        return;
    }
    const Manifest& value = manifest["version"];
    if (!value.is_string()) {
        findings.error(QStringLiteral("version is not a JSON string: %1").arg(shown(value)));
        return;
    }
    const QString version = text_of(value);
    if (version.trimmed() != version) {
        // version.txt is read back without surrounding white space, so the two would never match.
        findings.error(QStringLiteral("version \"%1\" has white space at an end: the installed version is read back "
                                      "trimmed, so the launcher would offer this update again after every install")
                           .arg(version));
        return;
    }
    findings.ok(QStringLiteral("version \"%1\": players with any other installed version are offered it").arg(version));
}

void check_update_url(const Manifest& manifest, Findings& findings)
{
    if (holds_no_value(manifest, "update_url")) {
        findings.error(QStringLiteral("update_url is missing or empty: the launcher shows \"Update URL is missing.\" "
                                      "and installs nothing"));
        return;
    }
    const Manifest& value = manifest["update_url"];
    if (!value.is_string()) {
        findings.error(QStringLiteral("update_url is not a JSON string: %1").arg(shown(value)));
        return;
    }
    const QString url = text_of(value);
    if (!is_https_url(url)) {
        findings.error(QStringLiteral("update_url is not an HTTPS URL: %1").arg(url));
        return;
    }
    const QString name = url_file_name(url);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        findings.warning(QStringLiteral("update_url does not end in a file name: %1").arg(url));
    else
        findings.ok(QStringLiteral("update_url %1").arg(url));
}

void check_checksum(const Manifest& manifest, Findings& findings)
{
    if (holds_no_value(manifest, "update_checksum_sha256")) {
        findings.warning(QStringLiteral("update_checksum_sha256 is missing: the launcher would install the archive "
                                        "without verifying it"));
        return;
    }
    const Manifest& value = manifest["update_checksum_sha256"];
    if (!value.is_string()) {
        findings.error(QStringLiteral("update_checksum_sha256 is not a JSON string: %1").arg(shown(value)));
        return;
    }
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (!hex64.match(text_of(value)).hasMatch()) {
        findings.error(QStringLiteral("update_checksum_sha256 is not 64 hexadecimal digits: every download would "
                                      "end in \"File verification failed.\""));
        return;
    }
    findings.ok(QStringLiteral("update_checksum_sha256 is 64 hexadecimal digits"));
}

void check_size(const Manifest& manifest, Findings& findings)
{
    const auto it = manifest.find("update_size_bytes");
    if (it == manifest.end() || it->is_null()) {
        findings.warning(QStringLiteral("update_size_bytes is missing: download progress relies on the server's "
                                        "Content-Length header"));
        return;
    }
    if (!it->is_number()) {
        findings.error(QStringLiteral("update_size_bytes is not a number: %1").arg(shown(*it)));
        return;
    }
    if (!it->is_number_integer()) {
        findings.error(QStringLiteral("update_size_bytes is not a whole number of bytes: %1").arg(shown(*it)));
        return;
    }
    if (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() < 0) {
        findings.error(QStringLiteral("update_size_bytes is negative: %1").arg(shown(*it)));
        return;
    }
    if (it->get<std::uint64_t>() == 0) {
        findings.warning(QStringLiteral("update_size_bytes is 0, which means unknown: the download shows no percentage"));
        return;
    }
    findings.ok(QStringLiteral("update_size_bytes %1").arg(shown(*it)));
}

// An optional URL of an image or a page: absent is fine, anything present should be usable.
void check_optional_url(const Manifest& object, const char* key, const QString& label, Findings& findings)
{
    if (holds_no_value(object, key))
        return;
    const Manifest& value = object[key];
    if (!value.is_string())
        findings.warning(QStringLiteral("%1 is not a JSON string: %2").arg(label, shown(value)));
    else if (!is_https_url(text_of(value)))
        findings.warning(QStringLiteral("%1 is not an HTTPS URL: %2").arg(label, text_of(value)));
    else
        findings.ok(QStringLiteral("%1 %2").arg(label, text_of(value)));
}

void check_launcher_version(const Manifest& manifest, Findings& findings)
{
    if (holds_no_value(manifest, "launcher_version"))
        return;
    const Manifest& value = manifest["launcher_version"];
    if (!value.is_string()) {
        findings.warning(QStringLiteral("launcher_version is not a JSON string: %1").arg(shown(value)));
        return;
    }
    const QString version = text_of(value);
    if (version != QLatin1String(LOCAL_LAUNCHER_VERSION))
        findings.warning(QStringLiteral("launcher_version \"%1\" differs from this build's launcher (\"%2\"): players "
                                        "with that launcher cannot play until they update it")
                             .arg(version, QLatin1String(LOCAL_LAUNCHER_VERSION)));
    else
        findings.ok(QStringLiteral("launcher_version \"%1\" matches this build's launcher").arg(version));
}

QString server_label(const Manifest& server, std::size_t index)
{
    const auto name = server.find("name");
    if (name != server.end() && name->is_string())
        return QStringLiteral("servers[%1] (\"%2\")").arg(index).arg(text_of(*name));
    return QStringLiteral("servers[%1]").arg(index);
}

void check_server(const Manifest& server, std::size_t index, Findings& findings)
{
    const QString label = server_label(server, index);
    const auto name = server.find("name");
    if (name == server.end() || name->is_null())
        findings.warning(QStringLiteral("%1 has no name: its card shows \"Unknown\"").arg(label));
    else if (!name->is_string())
        findings.warning(QStringLiteral("%1: name is not a JSON string: %2").arg(label, shown(*name)));
    else if (name->get<std::string>().empty())
        findings.warning(QStringLiteral("%1 has an empty name: its card shows no name").arg(label));

    if (holds_no_value(server, "image_url"))
        findings.warning(QStringLiteral("%1 has no image_url: its card gets a grey placeholder image").arg(label));
    else
        check_optional_url(server, "image_url", label + QStringLiteral(" image_url"), findings);

    const auto exe = server.find("exe");
    if (exe == server.end() || exe->is_null()) {
        findings.warning(QStringLiteral("%1 has no exe: the launcher starts game.exe in the game directory").arg(label));
        return;
    }
    if (!exe->is_string()) {
        findings.error(QStringLiteral("%1: exe is not a JSON string: %2").arg(label, shown(*exe)));
        return;
    }
    const QString path = text_of(*exe);
    const std::optional<QStringList> components = relative_components(path);
    if (!components) {
        findings.error(QStringLiteral("%1: exe \"%2\" leaves the game directory: the launcher refuses to start it")
                           .arg(label, path));
        return;
    }
    if (components->isEmpty()) {
        findings.error(QStringLiteral("%1: exe \"%2\" names the game directory itself, not a program").arg(label, path));
        return;
    }
    findings.ok(QStringLiteral("%1 starts %2").arg(label, path));
}

void check_servers(const Manifest& manifest, Findings& findings)
{
    const auto servers = manifest.find("servers");
    if (servers == manifest.end() || servers->is_null() || (servers->is_array() && servers->empty())) {
        findings.warning(QStringLiteral("servers is missing or empty: the launcher shows \"No servers available.\""));
        return;
    }
    if (!servers->is_array()) {
        findings.error(QStringLiteral("servers is not a JSON array: %1").arg(shown(*servers)));
        return;
    }
    for (std::size_t i = 0; i < servers->size(); ++i) {
        const Manifest& server = (*servers)[i];
        if (!server.is_object())
            findings.error(QStringLiteral("servers[%1] is not a JSON object: %2").arg(i).arg(shown(server)));
        else
            check_server(server, i, findings);
    }
}

// Parses a manifest body; on failure records why and gives no value.
std::optional<Manifest> parse_manifest(const QByteArray& body, Findings& findings)
{
    Manifest manifest;
    try {
        manifest = Manifest::parse(body.constData(), body.constData() + body.size());
    } catch (const nlohmann::json::exception& failure) {
        findings.error(QStringLiteral("the manifest is not valid JSON (%1): the launcher reports \"Invalid data "
                                      "format received.\"")
                           .arg(QString::fromUtf8(failure.what())));
        return std::nullopt;
    }
    if (!manifest.is_object()) {
        findings.error(QStringLiteral("the manifest's top level is not a JSON object: the launcher reports \"Invalid "
                                      "data format received.\""));
        return std::nullopt;
    }
    return manifest;
}

QString mebibytes(qint64 bytes)
{
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1);
}

// Downloads the archive the way the launcher will (HTTPS, 30 s per wait) into a temporary file.
std::optional<ArchiveReport> download_and_inspect(const QString& url, const Manifest& manifest, Findings& findings)
{
    QTemporaryFile file;
    if (!file.open()) {
        findings.error(QStringLiteral("cannot create a temporary file for the archive: %1").arg(file.errorString()));
        return std::nullopt;
    }
    const bool show_progress = stdout_is_terminal();
    qint64 total = 0;
    const auto size = manifest.find("update_size_bytes");
    if (size != manifest.end() && size->is_number_unsigned())
        total = static_cast<qint64>(size->get<std::uint64_t>());
    qint64 done = 0;
    int shown_percent = -1;
    QString write_error;

    net::HttpOptions options;
    options.timeout_seconds = 30;
    options.https_only = true;
    const net::HttpResult result = net::get_streamed(
        url, options,
        [&](const net::HttpResult& headers) {
            if (total <= 0 && headers.content_length)
                total = *headers.content_length;
        },
        [&](const char* data, std::size_t length) {
            if (file.write(data, static_cast<qint64>(length)) != static_cast<qint64>(length)) {
                write_error = file.errorString();
                return false;
            }
            done += static_cast<qint64>(length);
            const int percent = total > 0 ? static_cast<int>(done * 100 / total) : -1;
            if (show_progress && percent != shown_percent) {
                shown_percent = percent;
                std::printf("\rDownloading the archive: %d%% (%s of %s MiB)", percent,
                            mebibytes(done).toUtf8().constData(), mebibytes(total).toUtf8().constData());
                std::fflush(stdout);
            }
            return true;
        });
    if (show_progress && shown_percent != -1)
        std::printf("\n");
    if (!write_error.isEmpty()) {
        findings.error(QStringLiteral("cannot store the downloaded archive: %1").arg(write_error));
        return std::nullopt;
    }
    if (!result.ok) {
        findings.error(QStringLiteral("the archive could not be downloaded: %1").arg(result.error));
        return std::nullopt;
    }
    if (!file.flush()) {
        findings.error(QStringLiteral("cannot store the downloaded archive: %1").arg(file.errorString()));
        return std::nullopt;
    }
    findings.ok(QStringLiteral("downloaded the archive: %1 bytes").arg(done));
    return inspect_archive(file.fileName());
}

// The images only decorate the window, so a failure is worth a warning, never an error.
void fetch_images(const Manifest& manifest, Findings& findings)
{
    std::vector<std::pair<QString, QString>> images;   // label, URL
    for (const char* key : {"background_url", "icon"}) {
        const auto it = manifest.find(key);
        if (it != manifest.end() && it->is_string() && !it->get<std::string>().empty())
            images.emplace_back(QString::fromLatin1(key), text_of(*it));
    }
    const auto servers = manifest.find("servers");
    if (servers != manifest.end() && servers->is_array()) {
        for (std::size_t i = 0; i < servers->size(); ++i) {
            const Manifest& server = (*servers)[i];
            if (!server.is_object())
                continue;
            const auto it = server.find("image_url");
            if (it != server.end() && it->is_string() && !it->get<std::string>().empty())
                images.emplace_back(server_label(server, i) + QStringLiteral(" image_url"), text_of(*it));
        }
    }
    for (const auto& [label, url] : images) {
        const net::HttpResult result = net::get(url, {});
        if (!result.ok)
            findings.warning(QStringLiteral("%1 could not be fetched: %2").arg(label, result.error));
        else
            findings.ok(QStringLiteral("%1 fetched: %2 bytes").arg(label).arg(result.body.size()));
    }
}

}  // namespace

void check_manifest(const Manifest& manifest, Findings& findings)
{
    check_version(manifest, findings);
    check_update_url(manifest, findings);
    check_checksum(manifest, findings);
    check_size(manifest, findings);
    check_launcher_version(manifest, findings);
    check_optional_url(manifest, "launcher_update_url", QStringLiteral("launcher_update_url"), findings);
    check_optional_url(manifest, "background_url", QStringLiteral("background_url"), findings);
    check_optional_url(manifest, "icon", QStringLiteral("icon"), findings);
    check_servers(manifest, findings);
}

void check_server_executables(const Manifest& manifest, const std::set<QString>& files, Findings& findings)
{
    const auto servers = manifest.find("servers");
    if (servers == manifest.end() || !servers->is_array())
        return;
    for (std::size_t i = 0; i < servers->size(); ++i) {
        const Manifest& server = (*servers)[i];
        if (!server.is_object())
            continue;
        const auto exe = server.find("exe");
        QString path = QStringLiteral("game.exe");
        if (exe != server.end() && !exe->is_null()) {
            if (!exe->is_string())
                continue;
            path = text_of(*exe);
        }
        const std::optional<QStringList> components = relative_components(path);
        if (!components || components->isEmpty())
            continue;   // already reported as an error
        if (files.count(components->join('/')) == 0)
            findings.warning(QStringLiteral("%1: exe \"%2\" is not in the release: PLAY would show \"Game executable "
                                            "not found\"")
                                 .arg(server_label(server, i), path));
    }
}

int run_check(const QString& manifest_or_url)
{
    use_utf8_locale();
    Findings findings;
    const bool is_url = manifest_or_url.contains(QStringLiteral("://"));
    QByteArray body;
    if (is_url) {
        if (!is_https_url(manifest_or_url)) {
            print_error(QStringLiteral("the launcher fetches its manifest over HTTPS only: %1").arg(manifest_or_url));
            return EXIT_USAGE;
        }
        net::HttpOptions options;
        options.https_only = true;
        const net::HttpResult result = net::get(manifest_or_url, options);
        if (!result.ok) {
            findings.error(QStringLiteral("the manifest could not be fetched: %1").arg(result.error));
            findings.print();
            std::printf("result: the launcher would show \"Error / Offline\"\n");
            return EXIT_FAILED;
        }
        body = result.body;
    } else {
        QFile file(manifest_or_url);
        if (!file.open(QIODevice::ReadOnly)) {
            print_error(QStringLiteral("cannot read the manifest %1: %2").arg(manifest_or_url, file.errorString()));
            return EXIT_USAGE;
        }
        body = file.readAll();
    }

    const std::optional<Manifest> manifest = parse_manifest(body, findings);
    if (manifest) {
        check_manifest(*manifest, findings);
        findings.print();

        const auto update_url = manifest->find("update_url");
        const bool archive_reachable = update_url != manifest->end() && update_url->is_string() &&
                                       is_https_url(text_of(*update_url));
        std::optional<ArchiveReport> report;
        if (is_url && archive_reachable) {
            report = download_and_inspect(text_of(*update_url), *manifest, findings);
        } else if (!is_url && archive_reachable) {
            // Before uploading, the publisher has the archive beside the manifest.
            const QString name = url_file_name(text_of(*update_url));
            const QFileInfo beside(QFileInfo(manifest_or_url).dir(), name);
            if (!name.isEmpty() && beside.isFile()) {
                findings.note(QStringLiteral("checking the archive beside the manifest: %1").arg(beside.filePath()));
                report = inspect_archive(beside.filePath());
            } else {
                findings.note(QStringLiteral("no archive named \"%1\" beside the manifest; check the published "
                                             "manifest's URL to verify the archive")
                                  .arg(name));
            }
        }
        if (report) {
            check_archive_against_manifest(*manifest, *report, findings);
            if (report->error.isEmpty())
                check_server_executables(*manifest, report->files, findings);
        }
        if (is_url)
            fetch_images(*manifest, findings);
    }
    findings.print();

    if (findings.has_errors()) {
        std::printf("result: %zu error(s); fix them before publishing\n", findings.error_count());
        return EXIT_FAILED;
    }
    std::printf("result: the launcher would install version \"%s\"\n",
                text_of((*manifest)["version"]).toUtf8().constData());
    return EXIT_OK;
}

}  // namespace publish
