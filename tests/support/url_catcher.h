// Catches what the launcher hands to the desktop (browser links, folders) instead of opening it.
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher();
    ~UrlCatcher() override;
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url);
};
