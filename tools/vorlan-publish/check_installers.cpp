// "vorlan-publish check" for the launcher's own installers: the manifest's entries and the files they name.
#include "publish_common.h"

#include "core/digest.h"
#include "net/http_client.h"
#include "net/sink.h"
#include "release/fetch_bounds.h"
#include "release/launcher_installer.h"
#include "release/names.h"
#include "settings/app_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace publish {

namespace {

// What was really found in a file or download, for compare to set against the manifest.
// measure_file and download both produce it, so the judgement is the same for local and published
// installers.
struct Measured {
    qint64 size = 0;
    QString sha256;
};

// Hashes a local file, reading no further than the block that passes `cap` (enough to tell it is too large).
std::optional<Measured> measure_file(const QString& path, qint64 cap, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    Digest digest(Digest::Algorithm::Sha256);
    Measured measured;
    std::vector<char> buffer(1 << 20);
    // Returning false ends the reading once size exceeds cap. With a cap of 3,000,000 and full
    // blocks of 1,048,576 bytes, the third block brings size to 3,145,728 and stops it. The hash
    // then covers part of the file, which does no harm: compare sees the wrong size first and does
    // not look at the hash.
    const FileHashing hashed = hash_file(file, buffer, [&](const char* data, std::size_t size) {
        digest.add(data, size);
        measured.size += static_cast<qint64>(size);
        return measured.size <= cap;
    });
    // Stopping at the cap is not a failure and still gives a result. A read error gives none, and
    // its text goes to the caller through error.
    if (hashed.ending == FileHashing::Ending::Failed) {
        error = file.errorString();
        return std::nullopt;
    }
    measured.sha256 = digest.hex();
    return measured;
}

// Downloads as the launcher does: https only, refused past the size the manifest gives.
std::optional<Measured> download(const release::LauncherInstaller& installer, const QString& path, QString& error)
{
    // The validator hashes the bytes as they pass through the sink, so no second pass over the
    // file is needed. Sink and digest must both live until net::stream returns.
    net::FileSink sink(path, net::FileSink::Policy::InPlace);
    net::DigestValidator digest(Digest::Algorithm::Sha256);
    sink.add_validator(&digest);
    Measured measured;
    net::StreamCallbacks callbacks;
    callbacks.max_bytes = installer.size;
    // Each call overwrites size with the total so far, so the last call leaves the full byte
    // count. It stays 0 if no progress is reported.
    callbacks.on_progress = [&measured](qint64 done) { measured.size = done; };
    net::HttpOptions options;
    options.ca_bundle = ca_bundle_path();
    options.timeout_seconds = release::ARCHIVE_STALL_SECONDS;
    options.https_only = true;
    const net::StreamResult result = net::stream(installer.url, options, sink, callbacks);
    // Each ending is listed without a default, so a compiler can warn when a new one is added.
    // Network trouble takes its text from result.http.error, trouble on the storing side from
    // result.error.
    switch (result.ending) {
    case net::StreamEnding::Committed:
        break;
    case net::StreamEnding::TooLarge:
        error = QStringLiteral("the server sends more than the %1 bytes the manifest gives").arg(installer.size);
        return std::nullopt;
    case net::StreamEnding::Failed:
    case net::StreamEnding::Cancelled:
        error = result.http.error;
        return std::nullopt;
    case net::StreamEnding::SinkFailed:
    case net::StreamEnding::Refused:
    case net::StreamEnding::NotCommitted:
        error = result.error;
        return std::nullopt;
    }
    measured.sha256 = digest.hex();
    return measured;
}

// Size goes first because it explains more than a hash does, and because a measurement cut short
// at the cap has a hash of part of the file. Exactly one finding results.
void compare(const release::LauncherInstaller& installer, const Measured& measured, Findings& findings)
{
    const QString label = QStringLiteral("the launcher installer for %1").arg(installer.platform);
    if (measured.size != installer.size) {
        findings.error(QStringLiteral("%1 holds %2 bytes, the manifest says %3: launchers refuse it")
                           .arg(label)
                           .arg(measured.size)
                           .arg(installer.size));
    } else if (measured.sha256 != installer.sha256) {
        findings.error(QStringLiteral("%1 has SHA-256 %2, the manifest says %3: launchers refuse it")
                           .arg(label, measured.sha256, installer.sha256));
    } else {
        findings.ok(QStringLiteral("%1 matches its size and SHA-256").arg(label));
    }
}

}  // namespace

// Judges the manifest's entries without opening or fetching a file. An ok here means the entry is
// usable, not that the installer matches it; verify_launcher_installers looks at that later.
void check_launcher_installers(const Manifest& manifest, Findings& findings)
{
    const release::LauncherInstallers installers = release::launcher_installers_from(manifest);
    for (const QString& problem : installers.problems)
        findings.error(QStringLiteral("%1: launchers ignore it and open the download page").arg(problem));
    for (const release::LauncherInstaller& installer : installers.usable)
        findings.ok(QStringLiteral("launcher installer for %1: %2 (%3 bytes, SHA-256 %4)")
                        .arg(installer.platform, installer.url)
                        .arg(installer.size)
                        .arg(installer.sha256));
}

void verify_launcher_installers(const Manifest& manifest, const QString& manifest_or_url, bool is_url, bool verified,
                                Findings& findings)
{
    // Problem entries are not mentioned again, since check_launcher_installers has reported them.
    // With no usable entry nothing is noted at all.
    const release::LauncherInstallers installers = release::launcher_installers_from(manifest);
    if (installers.usable.empty())
        return;
    if (!verified)
        findings.note(QStringLiteral("launchers run these installers only from a manifest signed with one of their "
                                     "release keys; check with --key to verify the signature as they do"));
    QTemporaryDir folder;
    for (const release::LauncherInstaller& installer : installers.usable) {
        const QString label = QStringLiteral("the launcher installer for %1").arg(installer.platform);
        QString error;
        std::optional<Measured> measured;
        if (is_url) {
            // Ends the whole check instead of going on to the next installer, because all of them
            // share this one folder and would fail alike.
            if (!folder.isValid()) {
                findings.error(QStringLiteral("cannot create a temporary folder: %1").arg(folder.errorString()));
                return;
            }
            // The same path serves each installer in turn. Size and hash are taken from the
            // stream, so nothing reads the file back.
            measured = download(installer, folder.filePath(QStringLiteral("installer")), error);
            if (!measured) {
                findings.error(QStringLiteral("%1 could not be downloaded: %2").arg(label, error));
                continue;
            }
        } else {
            const QString name = release::download_file_name(installer.url);
            // For a manifest at out/manifest.json and a URL ending in setup.exe this looks for
            // out/setup.exe. The test for an empty name keeps the folder itself from being looked
            // up.
            const QFileInfo beside(QFileInfo(manifest_or_url).dir(), name);
            if (name.isEmpty() || !beside.isFile()) {
                // A note, not an error: a file that is not there yet says nothing against the
                // manifest, and the remaining installers are still checked.
                findings.note(QStringLiteral("no file named \"%1\" beside the manifest; check the published manifest's "
                                             "URL to verify %2")
                                  .arg(name, label));
                continue;
            }
            measured = measure_file(beside.filePath(), installer.size, error);
            if (!measured) {
                findings.error(QStringLiteral("cannot read %1: %2").arg(beside.filePath(), error));
                continue;
            }
        }
        compare(installer, *measured, findings);
    }
}

}  // namespace publish
