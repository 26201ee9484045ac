// The process-wide log: file and standard output destinations, and LOG_* macros that record file and line.
#pragma once

#include <QString>
#include <string>

enum class LogLevel { Info, Warning, Error, Critical };

// Writes one record. Use the LOG_* macros, which fill in the source location.
void log_write(LogLevel level, const char* source_file, int line, const QString& message);

// Points the log at "<log_directory>/launcher.log" (truncated) and standard output, full format.
// On failure falls back to standard output only, short format, and logs why. Returns true when
// the file destination is in place.
bool logging_configure(const QString& log_directory);

// Releases every file destination so that its folder can be deleted; standard output stays.
void logging_shutdown_files();

// Writes one bare line (no time, level or location) straight to standard output.
void write_stdout_line(const QString& line);

// The file the log currently writes to, or an empty text when there is none.
QString logging_current_file();

#define LOG_INFO(message) ::log_write(LogLevel::Info, __FILE__, __LINE__, (message))
#define LOG_WARNING(message) ::log_write(LogLevel::Warning, __FILE__, __LINE__, (message))
#define LOG_ERROR(message) ::log_write(LogLevel::Error, __FILE__, __LINE__, (message))
#define LOG_CRITICAL(message) ::log_write(LogLevel::Critical, __FILE__, __LINE__, (message))
