// Where a server's program lies: the default program, its path, and the inside-the-game-directory rule.
#include "release/executable.h"

#include "core/containment.h"
#include "core/paths.h"

#include <QDir>

namespace release {

namespace {

bool has_drive_letter(const QString& path)
{
    return path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter() && path.at(0).unicode() < 0x80;
}

}  // namespace

QString default_executable(const QStringList& game_executables)
{
    return game_executables.isEmpty() ? QStringLiteral("game.exe") : game_executables.first();
}

QString server_executable(const Server& server, const QStringList& game_executables)
{
    return server.exe.value_or(default_executable(game_executables));
}

QString executable_path(const QString& game_dir, const QString& exe, bool windows_rules)
{
    QString name = exe;
    bool absolute = QDir::isAbsolutePath(name);
    if (windows_rules) {
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        absolute = absolute || name.startsWith(QLatin1Char('/')) || has_drive_letter(name);
    }
    // In the system's own form: a manifest's "bin/game.exe" is shown on Windows as bin\game.exe.
    if (absolute)
        return QDir::toNativeSeparators(name);
    return QDir::toNativeSeparators(path_join(game_dir, name));
}

std::optional<QString> executable_within(const QString& path, const QString& game_dir, bool windows_rules)
{
    // A path the host does not read as absolute would be resolved against the working directory,
    // and so would a game directory that is not set.
    if (game_dir.isEmpty() || !QDir::isAbsolutePath(QDir::fromNativeSeparators(path)))
        return std::nullopt;
    const QString folder = resolved_path(game_dir);
    const QString program = resolved_path(path);
    const Qt::CaseSensitivity sensitivity = windows_rules ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (!path_holds(folder, program, false, sensitivity))
        return std::nullopt;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return program.mid(prefix.size());
}

}  // namespace release
