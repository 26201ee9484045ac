// The floor for the launcher's start: a bare Qt window, shown and painted once, then closed.
//   bench_bare_window WIDTH HEIGHT
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace {

// Closes the window after its first paint (which reaches the screen in the same pass of the
// event loop), ending the program as the launcher's window closing ends the launcher.
class CloseAfterPaint : public QObject {
public:
    explicit CloseAfterPaint(QWidget* window) : QObject(window), window_(window) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            QTimer::singleShot(0, window_, &QWidget::close);
        return false;
    }

private:
    QWidget* window_;
};

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.resize(argc > 2 ? std::atoi(argv[1]) : 600, argc > 2 ? std::atoi(argv[2]) : 680);
    window.installEventFilter(new CloseAfterPaint(&window));
    window.show();
    return app.exec();
}
