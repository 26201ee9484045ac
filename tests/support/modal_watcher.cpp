// Answers the modal message boxes a test provokes and records what they said.
#include "support/modal_watcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTextDocument>
#include <QThread>

// Answers message boxes from a timer, which keeps firing inside the nested event loop of a modal
// box while the test's own call is blocked. Each tick looks at the active modal widget, records a
// new box and then closes it, so the test resumes and can inspect seen() or titles(). wait_until()
// is the counterpart for conditions without a box: it drives the event loop itself.
ModalWatcher::ModalWatcher(QMessageBox::StandardButton answer) : answer_(answer)
{
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start();
}

QStringList ModalWatcher::titles() const
{
    QStringList result;
    for (const SeenMessageBox& box : seen_)
        result << box.title;
    return result;
}

void ModalWatcher::poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box->property("vorlan_test_seen").toBool())
        return;
    // Marked before the click, so a box that is still active at a later tick is not recorded or
    // answered twice.
    box->setProperty("vorlan_test_seen", true);
    seen_.push_back({box->icon(), box->windowTitle(), box->text(), box->minimumWidth(), box->width(), box->styleSheet(),
                     renders_as_markup(box->textFormat(), box->text())});
    // button() gives null when the box lacks the requested answer, for example Yes on a box with
    // only OK; the fallbacks below then still close it.
    QAbstractButton* button = answer_ != QMessageBox::NoButton ? box->button(answer_) : nullptr;
    if (button == nullptr)
        button = box->escapeButton();
    if (button == nullptr && !box->buttons().isEmpty())
        button = box->buttons().first();
    if (button != nullptr)
        button->click();
    else
        box->reject();
}

bool wait_until(const std::function<bool()>& done, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents() alone can leave deleteLater() objects alive, and a condition waiting for
        // their destruction would time out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
    return true;
}

bool renders_as_markup(Qt::TextFormat format, const QString& text)
{
    return format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
}
