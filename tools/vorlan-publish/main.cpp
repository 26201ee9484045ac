// vorlan-publish: the publisher's command line, "build" a release or "check" a manifest.
#include "publish_common.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <map>

namespace {

const char* const USAGE =
    "Usage:\n"
    "  vorlan-publish build GAME_DIR --version V --base-url URL --out OUT_DIR\n"
    "                [--servers SERVERS.json] [--background URL] [--icon URL]\n"
    "                [--launcher-version V] [--launcher-update-url URL]\n"
    "                [--index] [--index-url URL]\n"
    "  vorlan-publish check MANIFEST_FILE_OR_HTTPS_URL\n"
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
    "check   reports, one line each, what the launcher would do with a manifest; given an\n"
    "        https URL it also downloads and verifies the archive and fetches the images.\n"
    "        When the manifest names an update index, it is checked against the archive.\n"
    "        Exit code 0 only when the launcher would install the release.\n";

int usage_error(const QString& message)
{
    publish::print_error(message);
    std::fprintf(stderr, "Run 'vorlan-publish --help' for usage.\n");
    return publish::EXIT_USAGE;
}

int build_command(const QStringList& args)
{
    publish::BuildOptions options;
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
    };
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
    return publish::run_build(options);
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
    if (command == QLatin1String("check")) {
        if (args.size() != 1 || args.first().startsWith(QLatin1String("--")))
            return usage_error(QStringLiteral("check takes exactly one manifest file or https URL"));
        return publish::run_check(args.first());
    }
    return usage_error(QStringLiteral("unknown command %1").arg(command));
}
