// vorlan-publish: the publisher's command line: "build" a release, "check" a manifest, "keygen", "sign" and "next".
#include "publish_common.h"

#include "net/url_rule.h"
#include "release/release_signature.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <map>
#include <optional>
#include <utility>

namespace {

const char* const USAGE =
    "Usage:\n"
    "  vorlan-publish build GAME_DIR --version V --base-url URL --out OUT_DIR\n"
    "                [--servers SERVERS.json] [--background URL] [--icon URL]\n"
    "                [--launcher-version V] [--launcher-update-url URL]\n"
    "                [--index] [--index-url URL] [--mirror URL]...\n"
    "                [--piece-threshold BYTES | --no-pieces]\n"
    "                [--sign PRIVATE_KEY [--expires-in DAYS] [--manifest-url URL]]\n"
    "                [--launcher-installer PLATFORM=FILE]...\n"
    "  vorlan-publish check MANIFEST_FILE_OR_HTTPS_URL [--key PUBLIC_KEY]... [--not-older-than TIME]\n"
    "  vorlan-publish keygen DIR\n"
    "  vorlan-publish sign MANIFEST_FILE PRIVATE_KEY [--expires-in DAYS] [--manifest-url URL]\n"
    "  vorlan-publish next MANIFEST_FILE NEXT_MANIFEST_FILE [--preload-after TIME] [--activate-at TIME]\n"
    "                [--sign PRIVATE_KEY [--expires-in DAYS] [--manifest-url URL]]\n"
    "  vorlan-publish --help\n"
    "\n"
    "build   packs GAME_DIR into OUT_DIR/vorlan-V.zip and writes OUT_DIR/launcher_version.json,\n"
    "        the manifest the launcher reads; the archive is expected at URL/vorlan-V.zip.\n"
    "        SERVERS.json holds the manifest's \"servers\" array: objects with \"name\",\n"
    "        \"exe\" (relative to the game directory) and \"image_url\".\n"
    "        It also writes OUT_DIR/vorlan-V.zip.index.json, the update index: every file's\n"
    "        size, SHA-256 and byte range in the archive. --index names it in the manifest\n"
    "        (expected at URL/vorlan-V.zip.index.json, or at --index-url), so that launchers\n"
    "        fetch only the files that changed.\n"
    "        Files of at least 4 MiB (--piece-threshold BYTES sets the size) are written\n"
    "        as pieces, each compressed alone, with their lists beside the index (*.pieces):\n"
    "        launchers then fetch only the pieces of a file that changed. --no-pieces\n"
    "        writes every file whole.\n"
    "        --mirror (repeatable) lists a further https URL of the same archive in\n"
    "        update_mirrors; launchers move on to it when a download fails or stalls.\n"
    "        --launcher-installer (repeatable) copies FILE, the launcher's installer for\n"
    "        PLATFORM (windows-x64), into OUT_DIR and names it in the manifest with its size\n"
    "        and SHA-256, at URL/<file name>: outdated launchers built with release keys\n"
    "        download, verify and run it when the manifest is signed (--sign).\n"
    "check   reports, one line each, what the launcher would do with a manifest; given an\n"
    "        https URL it also downloads and verifies the archive and fetches the images.\n"
    "        When the manifest names an update index, it is checked against the archive.\n"
    "        Every mirror is downloaded too and must match the manifest's size and SHA-256.\n"
    "        Exit code 0 only when the launcher would install the release.\n"
    "        --key (repeatable, or comma-separated) verifies launcher_version.json.sig as a\n"
    "        launcher built with those keys does and prints signed_at and expires;\n"
    "        --not-older-than refuses a signed_at older than TIME (UTC, 2026-12-16T23:59:22Z).\n"
    "        A signed manifest must name the URL it is checked at (manifest_url), and its\n"
    "        signed_at may not lie ahead of this machine's clock (or the host's Date).\n"
    "keygen  writes an Ed25519 key pair into DIR: vorlan-release-key.pem (private, PKCS#8,\n"
    "        owner-only; keep it offline, never on the web host) and vorlan-release-key.pub;\n"
    "        prints the public key, the value of the launcher's VORLAN_RELEASE_KEYS. Never\n"
    "        overwrites a key.\n"
    "sign    adds signed_at (and expires, DAYS from now) to a manifest and writes its\n"
    "        signature beside it: MANIFEST_FILE.sig. build --sign does the same.\n"
    "        The signature binds the manifest to manifest_url, the URL players' launchers\n"
    "        fetch it from (launchers refuse it anywhere else): --manifest-url sets it\n"
    "        (build --sign: default BASE_URL/launcher_version.json); sign keeps the one the\n"
    "        manifest names when not given.\n"
    "next    names the next release in MANIFEST_FILE (its next_release), copied from\n"
    "        NEXT_MANIFEST_FILE, the manifest build --index wrote for it: launchers that\n"
    "        have the current release pre-load the files it changes from --preload-after\n"
    "        on (UTC, 2026-12-16T23:59:22Z; at once when not given) and show --activate-at\n"
    "        as its day; it goes live when a manifest names it as the current release.\n"
    "        A signature beside MANIFEST_FILE no longer matches and is removed: sign the\n"
    "        manifest again, or give --sign to sign it right away as sign does.\n";

// Returns the exit code, so that a parser can report and leave in one statement: `return
// usage_error(...)`. Both lines go to standard error, which keeps them out of redirected output.
int usage_error(const QString& message)
{
    publish::print_error(message);
    std::fprintf(stderr, "Run 'vorlan-publish --help' for usage.\n");
    return publish::EXIT_USAGE;
}

const QString MANIFEST_URL_USAGE = QStringLiteral("--manifest-url takes the https URL players' launchers fetch the manifest from");

// A whole number of days from 1 to 3650, or nothing.
std::optional<int> parse_days(const QString& text)
{
    bool ok = false;
    // toInt clears `ok` for empty text, for text that is no number and for one too large for an
    // int. The range test then turns away what did parse: "0" and "3651" give nothing, "1" and
    // "3650" pass.
    const int days = text.toInt(&ok);
    if (!ok || days < 1 || days > 3650)
        return std::nullopt;
    return days;
}

// Takes "NAME VALUE" or "NAME=VALUE" out of `args` into `value`. An empty text, or the usage error
// when NAME is the last argument.
QString take_option(QStringList& args, const QString& name, std::optional<QString>& value)
{
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            if (i + 1 >= args.size())
                return QStringLiteral("%1 needs a value").arg(name);
            value = args[i + 1];
            args.erase(args.begin() + i, args.begin() + i + 2);
            return {};
        }
        if (args[i].startsWith(name + QLatin1Char('='))) {
            value = args[i].mid(name.size() + 1);
            args.removeAt(i);
            return {};
        }
    }
    return {};
}

// A value option's text as given; nothing when it was not.
std::optional<QString> given(const QString& text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// The signing options' companions as build, sign and next take them: the days of --expires-in and
// the --manifest-url, each only when the command signs. An empty text, or the usage error.
QString signing_options_error(bool signing, const std::optional<QString>& expires_in,
                              const std::optional<QString>& manifest_url, std::optional<int>& expires_in_days)
{
    if (expires_in) {
        expires_in_days = parse_days(*expires_in);
        if (!expires_in_days)
            return QStringLiteral("--expires-in takes a number of days from 1 to 3650");
        if (!signing)
            return QStringLiteral("--expires-in needs --sign");
    }
    if (manifest_url && !signing)
        return QStringLiteral("--manifest-url needs --sign");
    if (manifest_url && !net::is_https_url(*manifest_url))
        return MANIFEST_URL_USAGE;
    return {};
}

int build_command(const QStringList& args)
{
    publish::BuildOptions options;
    QString expires_in;
    QString piece_threshold;
    const std::map<QString, QString*> value_options = {
        {"--version", &options.version},
        {"--base-url", &options.base_url},
        {"--out", &options.out_dir},
        {"--servers", &options.servers_file},
        {"--background", &options.background_url},
        {"--icon", &options.icon_url},
        {"--launcher-version", &options.launcher_version},
        {"--launcher-update-url", &options.launcher_update_url},
        {"--index-url", &options.index_url},
        {"--sign", &options.sign_key},
        {"--expires-in", &expires_in},
        {"--manifest-url", &options.manifest_url},
        {"--piece-threshold", &piece_threshold},
    };
    bool no_pieces = false;
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (!arg.startsWith(QLatin1String("--")) || arg == QLatin1String("--")) {
            positional.append(arg);
            continue;
        }
        if (arg == QLatin1String("--index")) {
            options.with_index = true;
            continue;
        }
        if (arg == QLatin1String("--no-pieces")) {
            no_pieces = true;
            continue;
        }
        if (arg == QLatin1String("--launcher-installer") || arg.startsWith(QLatin1String("--launcher-installer="))) {
            QString value;
            if (arg.contains('='))
                value = arg.mid(arg.indexOf('=') + 1);
            else if (i + 1 < args.size())
                value = args[++i];
            const int equals = value.indexOf('=');
            if (equals <= 0 || equals + 1 >= value.size())
                return usage_error(QStringLiteral("--launcher-installer takes PLATFORM=FILE, e.g. windows-x64=setup.exe"));
            options.launcher_installers.emplace_back(value.left(equals), value.mid(equals + 1));
            continue;
        }
        if (arg == QLatin1String("--mirror") || arg.startsWith(QLatin1String("--mirror="))) {
            if (arg.contains('='))
                options.mirrors << arg.mid(arg.indexOf('=') + 1);
            else if (i + 1 < args.size())
                options.mirrors << args[++i];
            else
                return usage_error(QStringLiteral("--mirror needs a value"));
            continue;
        }
        const int equals = arg.indexOf('=');
        const QString name = equals < 0 ? arg : arg.left(equals);
        const auto option = value_options.find(name);
        if (option == value_options.end())
            return usage_error(QStringLiteral("unknown option %1").arg(name));
        if (equals >= 0) {
            *option->second = arg.mid(equals + 1);
        } else {
            if (i + 1 >= args.size())
                return usage_error(QStringLiteral("%1 needs a value").arg(name));
            *option->second = args[++i];
        }
    }
    if (positional.size() != 1)
        return usage_error(QStringLiteral("build takes exactly one GAME_DIR"));
    options.game_dir = positional.first();
    for (const auto& [name, value] : std::map<QString, QString>{
             {"--version", options.version}, {"--base-url", options.base_url}, {"--out", options.out_dir}}) {
        if (value.isEmpty())
            return usage_error(QStringLiteral("build needs %1").arg(name));
    }
    const QString signing_error = signing_options_error(!options.sign_key.isEmpty(), given(expires_in),
                                                        given(options.manifest_url), options.expires_in_days);
    if (!signing_error.isEmpty())
        return usage_error(signing_error);
    if (!piece_threshold.isEmpty()) {
        bool ok = false;
        options.piece_threshold = piece_threshold.toLongLong(&ok);
        if (!ok || options.piece_threshold < 1)
            return usage_error(QStringLiteral("--piece-threshold takes a number of bytes of at least 1"));
        if (no_pieces)
            return usage_error(QStringLiteral("--piece-threshold and --no-pieces exclude each other"));
    }
    if (no_pieces)
        options.piece_threshold = 0;
    return publish::run_build(options);
}

// Takes its own copy of the arguments and consumes it from the front, a value right after its
// option. "--key=VALUE" is not understood: it equals neither option name, starts with "--" and is
// refused as unknown.
int check_command(QStringList args)
{
    publish::CheckOptions options;
    QStringList positional;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if (arg != QLatin1String("--key") && arg != QLatin1String("--not-older-than")) {
            if (arg.startsWith(QLatin1String("--")))
                return usage_error(QStringLiteral("unknown option %1").arg(arg));
            positional.append(arg);
            continue;
        }
        if (args.isEmpty())
            return usage_error(QStringLiteral("%1 needs a value").arg(arg));
        const QString value = args.takeFirst();
        if (arg == QLatin1String("--key")) {
            const release::ReleaseKeys keys = release::parse_release_keys(value);
            // One malformed entry refuses the whole value, even beside good keys. The second test
            // catches a value that yields no key at all.
            if (!keys.malformed.isEmpty() || keys.keys.empty())
                return usage_error(QStringLiteral("--key takes base64 Ed25519 public keys, as keygen prints them: %1").arg(value));
            // Adds to the keys of earlier --key options, so repeating the option and listing keys
            // with commas have the same effect.
            options.keys.insert(options.keys.end(), keys.keys.begin(), keys.keys.end());
        } else {
            // An unparsable time leaves the optional empty, which the next test reports; the last
            // of several values counts.
            options.not_older_than = release::parse_time(value);
            if (!options.not_older_than)
                return usage_error(QStringLiteral("--not-older-than takes a UTC time such as 2026-12-16T23:59:22Z"));
        }
    }
    if (positional.size() != 1)
        return usage_error(QStringLiteral("check takes exactly one manifest file or https URL"));
    // signed_at is compared as part of verifying the signature, and without a key no signature is
    // verified.
    if (options.not_older_than && options.keys.empty())
        return usage_error(QStringLiteral("--not-older-than needs --key"));
    return publish::run_check(positional.first(), options);
}

int sign_command(QStringList args)
{
    std::optional<QString> manifest_url;
    std::optional<QString> expires_in;
    for (const auto& [name, value] : {std::pair{"--manifest-url", &manifest_url}, std::pair{"--expires-in", &expires_in}}) {
        const QString missing = take_option(args, QLatin1String(name), *value);
        if (!missing.isEmpty())
            return usage_error(missing);
    }
    if (args.size() != 2 || args[0].startsWith(QLatin1String("--")) || args[1].startsWith(QLatin1String("--")))
        return usage_error(QStringLiteral("sign takes MANIFEST_FILE PRIVATE_KEY [--expires-in DAYS] [--manifest-url URL]"));
    std::optional<int> expires_in_days;
    const QString signing_error = signing_options_error(true, expires_in, manifest_url, expires_in_days);
    if (!signing_error.isEmpty())
        return usage_error(signing_error);
    return publish::run_sign(args[0], args[1], expires_in_days, manifest_url.value_or(QString()));
}

int next_command(QStringList args)
{
    publish::NextOptions options;
    std::map<QString, std::optional<QString>> values = {
        {"--preload-after", {}}, {"--activate-at", {}}, {"--sign", {}}, {"--expires-in", {}}, {"--manifest-url", {}}};
    for (auto& [name, value] : values) {
        const QString missing = take_option(args, name, value);
        if (!missing.isEmpty())
            return usage_error(missing);
    }
    for (const QString& arg : args) {
        if (arg.startsWith(QLatin1String("--")))
            return usage_error(QStringLiteral("unknown option %1").arg(arg));
    }
    if (args.size() != 2)
        return usage_error(QStringLiteral("next takes MANIFEST_FILE NEXT_MANIFEST_FILE [--preload-after TIME] "
                                          "[--activate-at TIME] [--sign PRIVATE_KEY [--expires-in DAYS] [--manifest-url URL]]"));
    options.manifest = args[0];
    options.next_manifest = args[1];
    for (const auto& [name, time] : {std::pair{"--preload-after", &options.preload_after},
                                     std::pair{"--activate-at", &options.activate_at}}) {
        const std::optional<QString>& text = values[QLatin1String(name)];
        if (!text)
            continue;
        // The launcher's own reading: a time without a zone would mean whatever each player's clock says.
        *time = release::parse_time(*text);
        if (!*time)
            return usage_error(QStringLiteral("%1 takes a UTC time with its zone, such as 2026-12-16T23:59:22Z: %2")
                                   .arg(QLatin1String(name), *text));
    }
    if (options.preload_after && options.activate_at && *options.preload_after > *options.activate_at)
        return usage_error(QStringLiteral("--preload-after %1 lies after --activate-at %2: players could not have the "
                                          "release before its day")
                               .arg(release::time_text(*options.preload_after), release::time_text(*options.activate_at)));
    options.sign_key = values["--sign"].value_or(QString());
    options.manifest_url = values["--manifest-url"].value_or(QString());
    if (values["--sign"] && options.sign_key.isEmpty())
        return usage_error(QStringLiteral("--sign takes the private key's file"));
    const QString signing_error = signing_options_error(values["--sign"].has_value(), values["--expires-in"],
                                                        values["--manifest-url"], options.expires_in_days);
    if (!signing_error.isEmpty())
        return usage_error(signing_error);
    return publish::run_next(options);
}

}  // namespace

int main(int argc, char* argv[])
{
    publish::use_utf8_locale();
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));

    if (args.isEmpty())
        return usage_error(QStringLiteral("no command given"));
    const QString command = args.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        std::fputs(USAGE, stdout);
        return publish::EXIT_OK;
    }
    if (command == QLatin1String("build"))
        return build_command(args);
    if (command == QLatin1String("check"))
        return check_command(args);
    if (command == QLatin1String("sign"))
        return sign_command(args);
    if (command == QLatin1String("next"))
        return next_command(args);
    if (command == QLatin1String("keygen")) {
        if (args.size() != 1 || args.first().startsWith(QLatin1String("--")))
            return usage_error(QStringLiteral("keygen takes exactly one DIR"));
        return publish::run_keygen(args.first());
    }
    return usage_error(QStringLiteral("unknown command %1").arg(command));
}
