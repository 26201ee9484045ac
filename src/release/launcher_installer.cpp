// The "launcher_installers" entries of a manifest: https URL, SHA-256 and a bounded size each.
#include "release/launcher_installer.h"

#include <QRegularExpression>
#include <QUrl>

namespace release {

namespace {

// Letters of either case pass; launcher_installer_entry lower-cases the digest before storing it,
// so later comparisons see one spelling.
bool is_sha256_hex(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-fA-F]{64}$"));
    return pattern.match(text).hasMatch();
}

bool is_https_link(const QString& text)
{
    // Strict mode makes QUrl reject malformed text instead of repairing it. QUrl also lower-cases
    // the scheme, so "HTTPS" passes the comparison below, while relative text has an empty scheme
    // and fails it.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

}  // namespace

std::optional<LauncherInstaller> launcher_installer_entry(const QString& platform, const Manifest& entry,
                                                          QString& problem)
{
    const QString where = QStringLiteral("launcher_installers.%1").arg(platform);
    if (!entry.is_object()) {
        problem = QStringLiteral("%1 is not an object").arg(where);
        return std::nullopt;
    }
    LauncherInstaller installer;
    installer.platform = platform;
    const TextField url = text_field(entry, "url");
    // text_field also takes numbers and booleans, so "url": true would arrive here as the text
    // "true" with state Value; was_string keeps such values out.
    if (url.state != FieldState::Value || !url.was_string || !is_https_link(url.value)) {
        problem = QStringLiteral("%1.url is not an https link").arg(where);
        return std::nullopt;
    }
    installer.url = url.value;
    const TextField sha256 = text_field(entry, "sha256");
    if (sha256.state != FieldState::Value || !sha256.was_string || !is_sha256_hex(sha256.value)) {
        problem = QStringLiteral("%1.sha256 is not 64 hexadecimal digits").arg(where);
        return std::nullopt;
    }
    installer.sha256 = sha256.value.toLower();
    const SizeField size = size_field(entry, "size");
    // size_field accepts 0 because it serves the archive size too, so the lower bound has to be
    // checked here. The upper bound is inclusive: 536870912 passes and 536870913 does not.
    if (size.state != FieldState::Value || size.value <= 0 || size.value > MAX_LAUNCHER_INSTALLER_BYTES) {
        problem = QStringLiteral("%1.size is not a byte count from 1 to %2").arg(where).arg(MAX_LAUNCHER_INSTALLER_BYTES);
        return std::nullopt;
    }
    installer.size = size.value;
    return installer;
}

LauncherInstallers launcher_installers_from(const Manifest& manifest)
{
    LauncherInstallers found;
    if (!manifest.is_object())
        return found;
    const auto key = manifest.find("launcher_installers");
    if (key == manifest.end() || key->is_null())
        return found;
    if (!key->is_object()) {
        found.problems << QStringLiteral("launcher_installers is not an object of platforms");
        return found;
    }
    // Entries are judged one by one with a fresh problem text, so a bad entry for one platform
    // leaves the others usable.
    for (const auto& [platform, entry] : key->items()) {
        QString problem;
        const QString name = QString::fromStdString(platform);
        if (const auto installer = launcher_installer_entry(name, entry, problem)) {
            found.usable.push_back(*installer);
        } else {
            found.problems << problem;
            // Kept by platform as well as in the list, so that self_update_installer can give the
            // exact fault of the platform it was asked for.
            found.problem_of.insert(name, problem);
        }
    }
    return found;
}

std::optional<LauncherInstaller> self_update_installer(const LauncherInstallers& installers, bool manifest_verified,
                                                       const QString& platform, QString& reason)
{
    if (platform.isEmpty()) {
        reason = QStringLiteral("this build does not update itself");
        return std::nullopt;
    }
    // This comes before the lookup, so an unverified manifest yields no installer even when
    // `usable` holds a matching entry.
    if (!manifest_verified) {
        reason = QStringLiteral("the manifest was not verified with a release key");
        return std::nullopt;
    }
    for (const LauncherInstaller& installer : installers.usable) {
        if (installer.platform == platform)
            return installer;
    }
    // The platform has no usable entry. If it was named but refused, the reason is that entry's
    // own problem, such as "launcher_installers.windows-x64.url is not an https link"; otherwise
    // the reason says that the manifest names none.
    const auto problem = installers.problem_of.constFind(platform);
    reason = problem != installers.problem_of.constEnd()
        ? *problem
        : QStringLiteral("the manifest names no launcher installer for %1").arg(platform);
    return std::nullopt;
}

}  // namespace release
