// Test helpers: a private home folder per test, environment overrides, log capture.
#pragma once

#include "support/test_os.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <string>

// Sets or unsets environment variables for its lifetime and restores them afterwards.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const char* name, const QString& value);
    void unset(const char* name);
    // Unsets the proxy variables, so loopback test servers are reached directly.
    void unset_proxies();

private:
    void remember(const char* name);
    std::map<std::string, std::pair<bool, QByteArray>> saved_;
};

// A fresh HOME (LOCALAPPDATA unset) and a freshly initialised APP_CONFIG and app_state.
class TempHome {
public:
    TempHome();
    ~TempHome();
    QString path() const { return dir_.path(); }
    // Paths the launcher derives from this home.
    QString settings_dir() const;
    QString default_game_dir() const;
    ScopedEnv& env() { return env_; }

private:
    QTemporaryDir dir_;
    ScopedEnv env_;
};

// Reads a whole file as UTF-8 (empty when missing).
QString read_text_file(const QString& path);
// Writes a file, creating its folders.
void write_text_file(const QString& path, const QByteArray& bytes);
// Every file below `dir`, hidden ones too (relative path -> content).
std::map<QString, QByteArray> files_below(const QString& dir);
// Writes the files of a stand-in game program (support/test_os.h) at `path`, the program executable.
void write_game_program(const QString& path, const GameProgram& program);

#include <QStringList>

#include <ostream>

// Readable GoogleTest failure output for Qt texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '[' << list.join(", ").toStdString() << ']';
}
