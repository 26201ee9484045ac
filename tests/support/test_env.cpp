// Test helpers: a private home folder per test, environment overrides, log capture.
#include "support/test_env.h"

#include "platform/platform.h"
#include "settings/app_config.h"
#include "settings/app_state.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>


// Gives a test its own home folder and environment and puts the variables back afterwards.
// ScopedEnv notes a variable's state before changing it, and its destructor replays those notes,
// unsetting what was not set before. TempHome redirects the home variables through a ScopedEnv,
// then initialises the configuration and resets app_state. All of this is process-wide, so
// overlapping instances must end in reverse order.
ScopedEnv::~ScopedEnv()
{
    for (const auto& [name, value] : saved_) {
        if (value.first)
            qputenv(name.c_str(), value.second);
        else
            qunsetenv(name.c_str());
    }
}

void ScopedEnv::remember(const char* name)
{
    // Only the first state is kept: after set to "1" and then "2", the value from before "1" comes
    // back. The flag tells a variable set to empty from an unset one.
    if (saved_.count(name) == 0)
        saved_[name] = {qEnvironmentVariableIsSet(name), qgetenv(name)};
}

void ScopedEnv::set(const char* name, const QString& value)
{
    remember(name);
    set_environment(name, value);
}

void ScopedEnv::unset(const char* name)
{
    remember(name);
    qunsetenv(name);
}

void ScopedEnv::unset_proxies()
{
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        unset(proxy);
}

TempHome::TempHome()
{
    env_.set("HOME", dir_.path());
    // Windows keeps the settings and the default game folder under LOCALAPPDATA: here the temporary
    // folder, so that the real profile stays untouched.
    if (platform::is_windows)
        env_.set("LOCALAPPDATA", QDir::toNativeSeparators(dir_.path()));
    else
        env_.unset("LOCALAPPDATA");
    // Has to follow the overrides, so that it starts from the temporary folder.
    init_app_config();
    app_state = AppState{};
}

// Members go in reverse order after this body, so the environment is restored before the folder is
// removed.
TempHome::~TempHome()
{
    app_state = AppState{};
}

QString TempHome::settings_dir() const
{
    if (platform::is_windows)
        return QDir::toNativeSeparators(dir_.path()) + QDir::separator() + QStringLiteral("VorlanLauncher");
    return QDir(dir_.path()).filePath(".vorlanlauncher");
}

QString TempHome::default_game_dir() const
{
    if (platform::is_windows)
        return QDir::toNativeSeparators(dir_.path()) + QDir::separator() + QStringLiteral("VorlanServer");
    return QDir(dir_.path()).filePath("VorlanServer");
}

QString read_text_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void write_text_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

void write_game_program(const QString& path, const GameProgram& program)
{
    for (const auto& [file_path, bytes] : game_program_files(path, program))
        write_text_file(file_path, bytes);
    // Comes after the writing, since the file must exist to take the execute bit.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

std::map<QString, QByteArray> files_below(const QString& dir)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        files[QDir(dir).relativeFilePath(path)] = file.readAll();
    }
    return files;
}
