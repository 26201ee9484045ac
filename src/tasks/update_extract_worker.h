// The task that unpacks the downloaded update archive into the game directory.
#pragma once

#include "install/install_record.h"
#include "tasks/worker_task.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

class ExtractionSignals : public WorkerSignals {
    Q_OBJECT
public:
    using WorkerSignals::WorkerSignals;

Q_SIGNALS:
    // The percent of the archive's members done, after each.
    void progress(int percent);
    // Every member is in place (and, when asked, the release recorded).
    void completed();
};

// Reports through `signals`: progress per member, then completed or one error, and finished last.
// The archive file is removed at the end whatever the outcome.
//
// Ownership: like UpdateDownloadWorker, the task does not delete itself (autoDelete is off); the
// window holds it in a std::shared_ptr as its current update task, so cancel() stays valid after the
// pool has run it. The signal object follows WorkerTask's rule.
class UpdateExtractWorker : public WorkerTaskWith<ExtractionSignals> {
public:
    UpdateExtractWorker(const QString& zip_path, const QString& extract_dir);

    void cleanup_zip_file();
    // The game folder's records follow the extraction: the record of known files is dropped before
    // the first member is written, and a complete extraction records the release's files by
    // `index_body` (empty: the release has none) before `completed` goes out
    // (InstallRecord::record_installed). Without this call the records are left alone.
    void record_installed(const QByteArray& index_body) { index_body_ = index_body; }
    // The release's piece lists by their SHA-256 (hex), for members the index names with pieces.
    // With the index (record_installed) the deflated members it names are decoded straight from
    // the archive at their ranges, checked against the index as they are written: those with a
    // list piece by piece on every core, small ones whole; the rest go through libarchive.
    void use_piece_lists(const QMap<QString, QByteArray>& lists) { piece_lists_ = lists; }

protected:
    void work() override;
    void clean_up() override;
    void log_cancel_request() override;
    void report_unexpected(const QString& text) override;

private:
    const QString zip_path;
    const QString extract_dir;
    std::optional<QByteArray> index_body_;
    QMap<QString, QByteArray> piece_lists_;
};
