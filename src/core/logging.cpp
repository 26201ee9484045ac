// The process-wide log built on spdlog: one logger over a distributing sink whose destinations change.
#include "core/logging.h"

#include "platform/safe_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <stdexcept>
#include <vector>

namespace {

// "%*": the level name in upper case, padded to 8 characters.
class PaddedLevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        const char* name = "INFO";
        switch (msg.level) {
        case spdlog::level::warn: name = "WARNING"; break;
        case spdlog::level::err: name = "ERROR"; break;
        case spdlog::level::critical: name = "CRITICAL"; break;
        default: break;
        }
        char padded[9];
        std::snprintf(padded, sizeof padded, "%-8s", name);
        dest.append(padded, padded + 8);
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<PaddedLevelFlag>(); }
};

// "%&": the issuing source file's name without folders and extension.
class SourceStemFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        if (msg.source.filename == nullptr)
            return;
        std::string_view path(msg.source.filename);
        const auto slash = path.find_last_of("/\\");
        if (slash != std::string_view::npos)
            path.remove_prefix(slash + 1);
        const auto dot = path.rfind('.');
        if (dot != std::string_view::npos)
            path = path.substr(0, dot);
        dest.append(path.data(), path.data() + path.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<SourceStemFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter(bool with_source)
{
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<PaddedLevelFlag>('*').add_flag<SourceStemFlag>('&');
    formatter->set_pattern(with_source ? "%Y-%m-%d %H:%M:%S [%*] %v (%&:%#)" : "%Y-%m-%d %H:%M:%S [%*] %v");
    return formatter;
}

// The log file, opened without following a link or waiting on a FIFO that stands in its place
// (see FolderBeneath::open_for_writing); each line written through at once.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Throws std::runtime_error with the reason when the file cannot be opened.
    explicit LogFileSink(const QString& path)
    {
        const QFileInfo info(path);
        platform::FolderBeneath folder;
        QString error = folder.open(info.absolutePath(), {}, false);
        if (error.isEmpty())
            error = folder.open_for_writing(info.fileName(), file_);
        if (!error.isEmpty())
            throw std::runtime_error(error.toStdString());
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        file_.write(line.data(), static_cast<qint64>(line.size()));
    }
    void flush_() override { file_.flush(); }

private:
    QFile file_;
};

struct LogState {
    std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::shared_ptr<spdlog::logger> logger;
    std::shared_ptr<LogFileSink> file_sink;  // changed on the UI thread only
    QString file_path;

    LogState()
    {
        logger = std::make_shared<spdlog::logger>("launcher", dist);
        logger->set_level(spdlog::level::info);
        logger->flush_on(spdlog::level::info);  // write-through: every line reaches its destinations at once
        // Before the first configuration, lines go to standard output in the full format.
        add_stdout(true);
    }

    void add_stdout(bool full_format)
    {
        auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        out->set_formatter(make_formatter(full_format));
        dist->add_sink(out);
    }

    // Removing a sink under the distributing sink's lock means no pool thread is still writing to it.
    void drop_all()
    {
        dist->set_sinks({});
        file_sink.reset();
        file_path.clear();
    }
};

LogState& state()
{
    static LogState instance;
    return instance;
}

spdlog::level::level_enum to_spdlog(LogLevel level)
{
    switch (level) {
    case LogLevel::Warning: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
    case LogLevel::Critical: return spdlog::level::critical;
    case LogLevel::Info: break;
    }
    return spdlog::level::info;
}

}  // namespace

void log_write(LogLevel level, const char* source_file, int line, const QString& message)
{
    try {
        const QByteArray text = message.toUtf8();
        state().logger->log(spdlog::source_loc{source_file, line, nullptr}, to_spdlog(level),
                            std::string_view(text.constData(), static_cast<size_t>(text.size())));
    } catch (...) {
        // A destination that fails to write never reaches the caller.
    }
}

bool logging_configure(const QString& log_directory)
{
    LogState& s = state();
    QString error;
    try {
        if (!QDir().mkpath(log_directory))
            throw std::runtime_error(QString("Cannot create directory '%1'").arg(log_directory).toStdString());
        const QString log_file = QDir(log_directory).filePath("launcher.log");
        s.drop_all();
        auto file = std::make_shared<LogFileSink>(log_file);
        file->set_formatter(make_formatter(true));
        s.file_sink = file;
        s.file_path = QDir::toNativeSeparators(log_file);
        s.dist->add_sink(file);
        s.add_stdout(true);
        LOG_INFO(QString("Logging initialized. Log file will be saved to: %1").arg(s.file_path));
        return true;
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    s.drop_all();
    s.add_stdout(false);
    LOG_ERROR(QString("Failed to configure file logging to '%1'. Error: %2").arg(log_directory, error));
    LOG_WARNING("Logging will proceed to console only.");
    return false;
}

void logging_shutdown_files()
{
    LogState& s = state();
    if (s.file_sink) {
        try {
            write_stdout_line(QString("Shutting down log file handler for: %1")
                                  .arg(QDir::toNativeSeparators(QFileInfo(s.file_path).absoluteFilePath())));
            // Detached first, so a failing flush can never leave the file attached and open.
            s.dist->remove_sink(s.file_sink);
            s.file_sink->flush();
        } catch (const std::exception& e) {
            write_stdout_line(QString("Error while closing log file handler: %1").arg(QString::fromLocal8Bit(e.what())));
        }
        s.file_sink.reset();  // the last reference: the file is closed here
        s.file_path.clear();
    }
    LOG_INFO("File logging has been shut down to allow directory deletion.");
}

QString logging_current_file()
{
    return state().file_path;
}

void write_stdout_line(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}
