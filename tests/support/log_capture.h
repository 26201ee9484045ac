// Points the process-wide log at a temporary folder for one test and reads back what was written.
#pragma once

#include <QString>
#include <QTemporaryDir>

class LogCapture {
public:
    LogCapture();   // logging_configure() into a fresh temporary folder
    ~LogCapture();  // releases the file destination
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything in launcher.log so far.
    QString text() const;
    // The log file's lines that contain `needle` (a record may span several lines; only its first counts).
    QStringList lines_containing(const QString& needle) const;

private:
    QTemporaryDir dir_;
};
