// Answers the modal message boxes a test provokes and records what they said.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

struct SeenMessageBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    int minimum_width = 0;
    int width = 0;  // as shown
    QString style_sheet;
    bool shows_markup = false;  // Qt lays the text out as rich text: tags vanish and style it
};

// Whether Qt renders a text in this format as rich text.
bool renders_as_markup(Qt::TextFormat format, const QString& text);

// While alive, polls for an active modal QMessageBox, records it and closes it with `answer`
// (the default: the box's escape/OK button).
class ModalWatcher : public QObject {
public:
    explicit ModalWatcher(QMessageBox::StandardButton answer = QMessageBox::NoButton);
    void set_answer(QMessageBox::StandardButton answer) { answer_ = answer; }
    const std::vector<SeenMessageBox>& seen() const { return seen_; }
    void clear() { seen_.clear(); }
    // The titles seen so far, in order.
    QStringList titles() const;

private:
    void poll();
    QTimer timer_;
    QMessageBox::StandardButton answer_;
    std::vector<SeenMessageBox> seen_;
};

// Runs the event loop until `done` is true or `timeout_ms` passes; returns `done()`.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000);
