// The signal object through which every worker task reports, and the records the tasks hand over.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>

#include "release/release.h"

// One download progress sample.
struct ProgressRecord {
    int percent = -1;     // -1 while the total size is unknown; not clamped at 100
    double speed = 0.0;   // smoothed speed in bits per second / 1048576 ("Mbps")
    double eta = 0.0;     // seconds left, or positive infinity
};

Q_DECLARE_METATYPE(UpdateRecord)
Q_DECLARE_METATYPE(ProgressRecord)

// Created on the constructing (UI) thread, so every connection to the window delivers queued, in order.
class WorkerSignals : public QObject {
    Q_OBJECT
public:
    explicit WorkerSignals(QObject* parent = nullptr);

Q_SIGNALS:
    void finished();
    void error(const QString& error_type, const QString& message);
    void result(const QVariant& value);
    void progress(int percent);
    void detailed_progress(const ProgressRecord& data);
    // A download moved on to the `position`-th of its `count` URLs (the main URL is the first),
    // served by `host`.
    void mirror_tried(int position, int count, const QString& host);
    // Just before server_data: whether the manifest's signature verified with a configured release key.
    void manifest_verified(bool verified_with_key);
    void server_data(const release::Release& release);
    void update_info(const UpdateRecord& info);
    void background_url_found(const QString& url);
    void icon_url_found(const QString& url);
};
