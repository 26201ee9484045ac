// The launcher's start, as main() runs it, ended at the first paint of its final action state.
//   bench_startup [PHASES_FILE]   appends to PHASES_FILE when each stage was reached (ms since main)
// The final action state: the action button painted with the text the check settled on (anything
// but "Checking..."). The window then closes as the player's close button does, and the program
// exits 0; it exits 1 when the window ends before that (another launcher, a directory error box).
#include "platform/window_system.h"
#include "settings/app_config.h"
#include "ui/launcher_program.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <utility>
#include <vector>

namespace {

QElapsedTimer since_main;
std::vector<std::pair<const char*, qint64>> phases;
bool reached_final = false;

void reached(const char* phase)
{
    phases.emplace_back(phase, since_main.elapsed());
}

// Notes the window's first paint, then the action button's first paint with its final text.
class WatchPaints : public QObject {
public:
    WatchPaints(QWidget* window, QPushButton* action) : QObject(window), window_(window), action_(action)
    {
        window->installEventFilter(this);
        action->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || reached_final)
            return false;
        if (watched == window_ && !window_painted_) {
            window_painted_ = true;
            reached("first paint");
        } else if (watched == action_ && action_->text() != QLatin1String("Checking...")) {
            reached_final = true;
            reached("final action state painted");
            // The paint reaches the screen in this same pass of the event loop; close after it.
            QTimer::singleShot(0, window_, &QWidget::close);
        }
        return false;
    }

private:
    QWidget* window_;
    QPushButton* action_;
    bool window_painted_ = false;
};

}  // namespace

int main(int argc, char* argv[])
{
    since_main.start();
    clean_qt_env_vars();
    init_app_config();
    platform::RasterOnlyWindows raster_only;
    QApplication app(argc, argv);
    // Qt's X11 platform reads the choice when it makes the first window, before the loop's first pass.
    QTimer::singleShot(0, &app, [&raster_only] { raster_only.end(); });
    reached("QApplication made");
    run_launcher(app, [](GameLauncher& window) {
        reached("window made and shown");
        // The check runs on a worker and reports through queued signals, so the action button
        // still says "Checking..." here.
        QPushButton* action = nullptr;
        for (QPushButton* button : window.findChildren<QPushButton*>())
            if (button->text() == QLatin1String("Checking..."))
                action = button;
        if (action == nullptr) {
            std::fprintf(stderr, "bench_startup: no action button says \"Checking...\"\n");
            return;
        }
        new WatchPaints(&window, action);
    });
    if (!reached_final) {
        std::fprintf(stderr, "bench_startup: the launcher ended before its final action state\n");
        return 1;
    }
    if (argc > 1) {
        if (std::FILE* out = std::fopen(argv[1], "a")) {
            for (const auto& [phase, ms] : phases)
                std::fprintf(out, "%s\t%lld\n", phase, static_cast<long long>(ms));
            std::fclose(out);
        }
    }
    return 0;
}
