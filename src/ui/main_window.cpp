// GameLauncher's shell: construction, window sizing, the widget tree, dragging, message boxes, closing.
#include "ui/main_window.h"

#include "core/launcher_version.h"
#include "core/logging.h"
#include "install/install_record.h"
#include "settings/app_config.h"
#include "settings/app_state.h"
#include "ui/keyboard_access.h"
#include "ui/styles.h"
#include "ui/utils.h"
#include "ui/widgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRunnable>
#include <QScreen>
#include <QScrollArea>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/process.h"

namespace {

// How long the window's destruction waits for tasks that closing has already cancelled.
constexpr int kTeardownWaitMs = 1000;

// A plain top-level QWidget reads as a "client" area to screen readers; the launcher's window is
// the application's window.
QAccessibleInterface* launcher_window_accessible(const QString& class_name, QObject* object)
{
    // Qt may ask with the names of base classes too, so only the exact name is answered; nullptr
    // leaves every other object to the remaining factories.
    if (class_name == QLatin1String("GameLauncher") && object != nullptr && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

}  // namespace

// ---- BackgroundContainer ----

BackgroundContainer::BackgroundContainer(QWidget* parent) : QFrame(parent)
{
    // paintEvent() draws a rounded shape; an automatic fill would also colour the corners outside
    // it.
    setAutoFillBackground(false);
}

// The cached copy has to be dropped here, because paintEvent() otherwise compares sizes only and
// would keep showing the old image. A null pixmap brings back the plain colour.
void BackgroundContainer::set_background_pixmap(const QPixmap& pixmap)
{
    background_pixmap_ = pixmap;
    scaled_ = QPixmap();
    update();
}

void BackgroundContainer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 10.0, 10.0);
    if (!background_pixmap_.isNull()) {
        // Smooth scaling is costly, so it runs only after a new image or a changed size, not at
        // each repaint.
        if (scaled_.isNull() || scaled_for_ != size()) {
            // Expanding covers the whole container and lets one dimension overflow. A 1600x900
            // image in a 750x850 container becomes about 1511x850.
            scaled_ = background_pixmap_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            scaled_for_ = size();
        }
        painter.setClipPath(clip);
        // Aligning the two centres splits the overflow evenly between both sides, and the clip set
        // before cuts it off together with the corners.
        painter.drawPixmap(rect().center() - scaled_.rect().center(), scaled_);
    } else {
        painter.fillPath(clip, default_color_);
    }
}

// ---- Window sizing ----

WindowSize compute_window_size(int screen_width, int screen_height)
{
    // The window takes a share of the screen at a ratio of 750 to 850. For 1366x768 the share is
    // 0.85: a width of 1161 would need a height of 1315, over the 652 allowed, so the height leads
    // and the result is 575x652.
    const double W = screen_width;
    const double H = screen_height;
    // Narrower screens give up a larger share, so the contents are not shrunk more than needed.
    const double p = screen_width <= 1024 ? 0.9 : (screen_width <= 1440 ? 0.85 : 0.8);
    const double aspect = 750.0 / 850.0;
    int width = static_cast<int>(W * p);
    int height = static_cast<int>(width / aspect);
    if (height > static_cast<int>(H * p)) {
        height = static_cast<int>(H * p);
        width = static_cast<int>(height * aspect);
    }
    // Larger screens stop at the full size: 1920x1080 yields 762x864 before the caps and 750x850
    // after them.
    width = std::min(width, 750);
    height = std::min(height, 850);
    // The minimum size enlarges a smaller window.
    return {std::max(width, 288), std::max(height, 328)};
}

// ---- Construction ----

GameLauncher::GameLauncher() : QWidget(nullptr)
{
    // A function-local static installs the factory once per process, even if a second window is
    // constructed later. The comma expression just turns the call into an initializer.
    static const bool accessible_window_known = (QAccessible::installFactory(launcher_window_accessible), true);
    (void)accessible_window_known;
    const QString default_dir = compute_default_game_dir();
    APP_CONFIG.insert(QStringLiteral("default_game_dir"), default_dir);

    // A saved folder wins over the computed default, which is used only when none is saved.
    const std::optional<QString> saved_dir = get_saved_game_dir();
    const QString start_dir = saved_dir.value_or(default_dir);
    // A second launcher on this folder must not even reopen the first one's log, which truncates it.
    another_launcher_running_ = game_dir_lock.acquire(start_dir) == GameDirLock::Outcome::HeldElsewhere;
    if (!another_launcher_running_)
        _setup_logging(start_dir);

    setWindowFlags(Qt::FramelessWindowHint);
    // Leaves the window see-through outside the container's rounded corners; an opaque window
    // would show them as square.
    setAttribute(Qt::WA_TranslucentBackground);
    // The window holds the focus itself until the keyboard moves it, so no control shows a focus
    // mark at start; a click on the window's empty parts takes the focus back there.
    setFocusPolicy(Qt::ClickFocus);
    setFocus();

    process_monitor_timer = new QTimer(this);
    connect(process_monitor_timer, &QTimer::timeout, this, &GameLauncher::_check_game_process);
    // As a child of the window the pool would be deleted with it; the destructor takes it out of
    // that ownership when a task hangs.
    threadpool = new QThreadPool(this);
    choose_directory = choose_existing_directory;

    LOG_INFO(QString("Multithreading with maximum %1 threads").arg(threadpool->maxThreadCount()));
    LOG_INFO(QString("Current Launcher Version: %1").arg(LOCAL_LAUNCHER_VERSION));

    // The widgets have to exist before the branches below, which set texts and enable or disable
    // buttons.
    init_ui();

    // This path ends the constructor before the folder is validated or cleaned and before the
    // update check, so the other launcher's files are left alone. run_launcher() then sees the
    // flag and does not show the window.
    if (another_launcher_running_) {
        show_already_running(start_dir);
        set_action_state(ActionState::DirectoryError);
        action_button->setEnabled(false);
        return;
    }
    // Unlike the case above, the window is still shown, so the player can choose another folder.
    if (!validate_game_directory()) {
        show_directory_error();
        return;
    }
    // Leftovers go before the update check is started, so the clean-up does not compete with an
    // update that follows from it.
    InstallRecord(app_state.GAME_DIR.value_or(QString())).clean_leftovers();
    check_for_updates_threaded();
}

GameLauncher::~GameLauncher()
{
    // Tasks hear the cancel within about a second, whatever a server does; a task still running
    // after that (a disk that hangs a write) is left to the process's exit rather than waited for,
    // so the exit line is never held up. The pool's own destructor would wait without a bound.
    cancel_started_tasks();
    // Jobs still waiting in the queue are dropped without running; destroying each one releases
    // its reference to the task.
    threadpool->clear();
    if (!threadpool->waitForDone(kTeardownWaitMs)) {
        LOG_WARNING(QStringLiteral("A worker task is still running at exit; not waiting for it."));
        // Without a parent the pool is not deleted along with the window's children. It stays
        // allocated until the process ends, on purpose, since deleting it would block.
        threadpool->setParent(nullptr);
    }
}

// The action button has nothing to offer without a usable folder, while Change must work because
// it is the way out of this state.
void GameLauncher::show_directory_error()
{
    set_action_state(ActionState::DirectoryError);
    action_button->setEnabled(false);
    change_dir_button->setEnabled(true);
}

// ---- Start-up files and logging ----

std::optional<QString> GameLauncher::get_current_version() const
{
    // An unset VERSION_FILE is passed on as an empty path.
    return read_version_file(app_state.VERSION_FILE.value_or(QString()));
}

void GameLauncher::update_version_file()
{
    // Completes the update's record: version.txt, then the update record goes.
    InstallRecord(app_state.GAME_DIR.value_or(QString()))
        .finish(latest_update_info.version.value_or(QString()), accepted_servers());
}

void GameLauncher::_setup_logging(const QString& log_directory)
{
    logging_configure(log_directory);
}

void GameLauncher::_shutdown_logging()
{
    logging_shutdown_files();
}

// ---- Theme rules ----

int GameLauncher::_scale(int value) const
{
    return scale_pixels(scale_factor, value);
}

QString GameLauncher::_get_scaled_stylesheet(const QString& style_sheet_str) const
{
    return scaled_stylesheet(scale_factor, style_sheet_str);
}

QString GameLauncher::_get_responsive_msg_box_stylesheet() const
{
    return responsive_msg_box_stylesheet(scale_factor);
}

// ---- The widget tree ----

void GameLauncher::init_ui()
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Vorlan Launcher"));

    // Without a primary screen a 1920x1080 one is assumed, which leads to the full 750x850 window.
    const QSize screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->size() : QSize(1920, 1080);
    const WindowSize target = compute_window_size(screen.width(), screen.height());
    resize(target.width, target.height);
    setMinimumSize(288, 328);
    setMaximumSize(750, 850);
    // Taken after the size limits are applied and before the first _scale() call, since every size
    // below depends on it. A 575 pixel wide window gives about 0.77. Resizing later does not
    // rescale what was built here.
    scale_factor = width() / 750.0;

    setWindowIcon(QIcon(resource_path(config_text(QStringLiteral("icon_file")))));
    setStyleSheet(MAIN_WINDOW_STYLESHEET);

    container = new BackgroundContainer(this);
    container->setObjectName(QStringLiteral("mainContainer"));
    auto* window_layout = new QVBoxLayout(this);
    // Without margins the container covers the whole window, so its rounded painting becomes the
    // window's visible shape.
    window_layout->setContentsMargins(0, 0, 0, 0);
    window_layout->addWidget(container);

    auto* container_layout = new QVBoxLayout(container);
    container_layout->setContentsMargins(0, 0, 0, 0);
    container_layout->setSpacing(0);
    container_layout->addWidget(_create_title_bar());

    // Widgets here are often made without a parent; adding them to a layout that belongs to a
    // widget gives them one, and with it an owner.
    auto* content = new QWidget();
    auto* content_layout = new QVBoxLayout(content);
    const int margin = _scale(20);
    content_layout->setContentsMargins(margin, margin, margin, margin);
    content_layout->setSpacing(_scale(15));
    container_layout->addWidget(content);

    launcher_update_widget = _create_launcher_update_widget();
    content_layout->addWidget(launcher_update_widget);
    // The banner is built in every run but starts hidden, and a hidden widget takes up no room in
    // the layout.
    launcher_update_widget->hide();
    // This stretch and the server row have the same factor of 1, so they share the spare height
    // and the controls stay towards the bottom.
    content_layout->addStretch(1);

    content_layout->addLayout(_create_game_dir_line());
    content_layout->addWidget(_create_server_row(), 1);
    content_layout->addWidget(_create_status_frame());
    content_layout->addLayout(_create_bottom_row());

    // The window is its parent and deletes it, so no pointer needs to be kept.
    new FocusMark(this);
    // Comes last because setTabOrder() needs widgets that already belong to the same window.
    update_tab_order();
}

// The returned layout has no owner yet; init_ui() adds it to the content layout, which takes it
// over along with its widgets.
QLayout* GameLauncher::_create_game_dir_line()
{
    auto* dir_line = new QHBoxLayout();
    dir_line->setSpacing(_scale(10));
    dir_line->setContentsMargins(0, _scale(15), 0, _scale(5));
    auto* dir_container = new QWidget();
    dir_container->setObjectName(QStringLiteral("gameDirContainer"));
    dir_container->setStyleSheet(_get_scaled_stylesheet(GAME_DIR_CONTAINER_STYLESHEET));
    auto* dir_container_layout = new QHBoxLayout(dir_container);
    dir_container_layout->setContentsMargins(0, 0, 0, 0);
    dir_container_layout->setSpacing(0);
    auto* dir_prefix = new QLabel(QStringLiteral("Game Directory"));
    dir_prefix->setStyleSheet(_get_scaled_stylesheet(GAME_DIR_PREFIX_LABEL_STYLESHEET));
    dir_prefix->setAccessibleDescription(QStringLiteral("The folder the game is installed in"));
    dir_container_layout->addWidget(dir_prefix);
    game_dir_label = new QLabel(truncate_path(app_state.GAME_DIR, 55));
    game_dir_label->setStyleSheet(_get_scaled_stylesheet(GAME_DIR_LABEL_STYLESHEET));
    // Paths, server texts and error texts are shown as they are, never as markup.
    game_dir_label->setTextFormat(Qt::PlainText);
    // The label may show a shortened path, so the tool tip carries the full one.
    game_dir_label->setToolTip(plain_tool_tip(app_state.GAME_DIR.value_or(QString())));
    dir_container_layout->addWidget(game_dir_label, 1);
    dir_line->addWidget(dir_container, 1);
    change_dir_button = create_button(QStringLiteral("Change"), QString(), _get_scaled_stylesheet(BUTTON_STYLESHEET));
    change_dir_button->setFixedWidth(_scale(120));
    change_dir_button->setAccessibleName(QStringLiteral("Change game directory"));
    change_dir_button->setAccessibleDescription(QStringLiteral("Choose another folder for the game"));
    // The buddy link ties the visible caption to the button for accessibility tools.
    dir_prefix->setBuddy(change_dir_button);
    connect(change_dir_button, &QPushButton::clicked, this, &GameLauncher::select_game_directory);
    dir_line->addWidget(change_dir_button);
    return dir_line;
}

// The server row inside a horizontally scrolling area.
QWidget* GameLauncher::_create_server_row()
{
    auto* scroll = new QScrollArea();
    // The row fills the area while there is room; once the cards need more width than that, it
    // grows past the area and the scroll bar appears.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Tab goes to the play cards themselves, not to the area around them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The area, its viewport and its contents each paint a background of their own, so all are
    // made transparent to let the container's image through.
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget, QScrollArea > QWidget > QScrollBar { background-color: "
        "transparent; border: none; }"));
    scroll->viewport()->setStyleSheet(QStringLiteral("background-color: transparent;"));
    server_buttons_widget = new QWidget();
    server_buttons_layout = new QHBoxLayout(server_buttons_widget);
    server_buttons_layout->setSpacing(_scale(15));
    server_buttons_layout->setAlignment(Qt::AlignLeft);
    // This stretch must remain the last item: clear_server_buttons() keeps one item and takes it
    // to be this one. Cards therefore have to be inserted before it.
    server_buttons_layout->addStretch(1);
    scroll->setWidget(server_buttons_widget);
    return scroll;
}

QWidget* GameLauncher::_create_status_frame()
{
    auto* status_frame = new QFrame();
    status_frame->setFrameShape(QFrame::StyledPanel);
    status_frame->setStyleSheet(STATUS_FRAME_STYLESHEET);
    auto* status_layout = new QVBoxLayout(status_frame);
    status_label = new QLabel(QStringLiteral("Initializing..."));
    status_label->setTextFormat(Qt::PlainText);
    status_label->setAlignment(Qt::AlignCenter);
    status_label->setWordWrap(true);
    status_label->setStyleSheet(status_label_stylesheet(scale_factor));
    // No accessible name of its own: the text is the name, and Qt announces each new text as a
    // name change (a fixed name would silence that).
    status_label->setAccessibleDescription(QStringLiteral("Status"));
    status_layout->addWidget(status_label);
    // The pre-load's own line, so that "Game is up to date" stays in view beside it.
    preload_label = new QLabel();
    preload_label->setTextFormat(Qt::PlainText);
    preload_label->setAlignment(Qt::AlignCenter);
    preload_label->setWordWrap(true);
    preload_label->setStyleSheet(preload_label_stylesheet(scale_factor));
    preload_label->hide();
    status_layout->addWidget(preload_label);
    progress = new QProgressBar();
    progress->setStyleSheet(PROGRESS_BAR_STYLESHEET);
    progress->setFixedHeight(_scale(25));
    progress->setRange(0, 100);
    progress->setAccessibleName(QStringLiteral("Update progress"));
    status_layout->addWidget(progress);
    return status_frame;
}

// The community buttons, then the action button.
QLayout* GameLauncher::_create_bottom_row()
{
    auto* bottom_row = new QHBoxLayout();
    bottom_row->setSpacing(_scale(10));
    discord_button = create_community_button(QStringLiteral("discord_url"), QStringLiteral("discord_button_image"),
                                             QStringLiteral("Discord"), _get_scaled_stylesheet(BUTTON_STYLESHEET),
                                             QStringLiteral("Join Discord: "));
    // The button is null when no address is configured; the row then has no gap, and
    // update_tab_order() skips the null pointer.
    if (discord_button) {
        connect(discord_button, &QPushButton::clicked, this, &GameLauncher::open_discord);
        bottom_row->addWidget(discord_button);
    }
    whatsapp_button = create_community_button(
        QStringLiteral("whatsapp_url"), QStringLiteral("whatsapp_button_image"), QStringLiteral("WhatsApp"),
        _get_scaled_stylesheet(WHATSAPP_BUTTON_STYLESHEET), QStringLiteral("Join WhatsApp: "));
    if (whatsapp_button) {
        connect(whatsapp_button, &QPushButton::clicked, this, &GameLauncher::open_whatsapp);
        bottom_row->addWidget(whatsapp_button);
    }
    // The spacer takes the spare width and so pushes the action button to the right edge.
    bottom_row->addStretch(0);
    action_button = create_button(action_text(action_view_), QString(), _get_scaled_stylesheet(BUTTON_STYLESHEET));
    action_button->setMinimumHeight(_scale(50));
    action_button->setMinimumWidth(_scale(200));
    // Stays disabled while the window is being built, since the state of the game is not known
    // yet.
    action_button->setEnabled(false);
    action_button->setAccessibleDescription(QStringLiteral("Downloads or updates the game; its text says the game's state"));
    connect(action_button, &QPushButton::clicked, this, &GameLauncher::handle_action_button_click);
    bottom_row->addWidget(action_button);
    return bottom_row;
}

// The order follows the window from top to bottom. The cards are read from the layout at the time
// of the call, so this has to run again whenever cards are added or removed.
void GameLauncher::update_tab_order()
{
    QList<QWidget*> order{settings_button, minimize_button, close_button};
    // The button is listed even while the banner is hidden, because Tab passes over hidden
    // widgets; showing the banner then needs no new order.
    if (auto* download = launcher_update_widget->findChild<QPushButton*>())
        order << download;
    order << change_dir_button;
    for (int i = 0; i < server_buttons_layout->count(); ++i) {
        // The closing stretch has no widget, and qobject_cast turns that null into null, so it is
        // skipped like any widget that is not a card.
        if (auto* card = qobject_cast<GameCardWidget*>(server_buttons_layout->itemAt(i)->widget()))
            order << card->play_button_widget();
    }
    for (QWidget* last : {static_cast<QWidget*>(discord_button), static_cast<QWidget*>(whatsapp_button),
                          static_cast<QWidget*>(action_button)}) {
        if (last)
            order << last;
    }
    // Each call links one neighbour to the next, so the pairs have to be set from front to back to
    // form a single chain.
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// Returns null when `url_key` has no configured value, so callers must test the result before
// connecting or adding it.
QPushButton* GameLauncher::create_community_button(const QString& url_key, const QString& image_key,
                                                   const QString& text, const QString& style_sheet,
                                                   const QString& tooltip_prefix)
{
    const QString url = config_text(url_key);
    if (url.isEmpty())
        return nullptr;
    QPushButton* button = nullptr;
    const QString image = config_text(image_key);
    // An image that is configured but absent from disk falls back to the text button, so the link
    // stays reachable.
    if (!image.isEmpty() && QFileInfo::exists(resource_path(image))) {
        button = new QPushButton();
        button->setIcon(QIcon(resource_path(image)));
        button->setIconSize(QSize(_scale(220), _scale(40)));
        button->setFixedSize(_scale(230), _scale(45));
        button->setStyleSheet(QStringLiteral("background-color: transparent; border: none;"));
        button->setCursor(Qt::PointingHandCursor);
    } else {
        button = create_button(text, QString(), style_sheet);
        button->setFixedHeight(_scale(45));
    }
    button->setToolTip(tooltip_prefix + url);
    // The image button shows no text; both kinds say what they do.
    make_keyboard_operable(button);
    // Trimming drops the space at the end and chopped(1) the colon: "Join Discord: " becomes "Join
    // Discord". A prefix must therefore end in a colon, or its last letter is lost.
    button->setAccessibleName(tooltip_prefix.trimmed().chopped(1));
    button->setAccessibleDescription(url);
    return button;
}

QWidget* GameLauncher::_create_title_bar()
{
    title_bar = new QWidget();
    title_bar->setObjectName(QStringLiteral("titleBar"));
    // mousePressEvent() uses this height to decide where a drag may begin.
    title_bar->setFixedHeight(_scale(40));
    title_bar->setStyleSheet(TITLE_BAR_STYLESHEET);
    auto* layout = new QHBoxLayout(title_bar);
    // No right margin, so the close button reaches the window's edge.
    layout->setContentsMargins(_scale(10), 0, 0, 0);
    layout->setSpacing(_scale(5));

    title_bar_icon_label = new QLabel();
    const QString icon_path = resource_path(config_text(QStringLiteral("icon_file")));
    // Without the icon file the label stays empty and the title bar is otherwise unchanged.
    if (QFileInfo::exists(icon_path)) {
        title_bar_icon_label->setPixmap(
            QPixmap(icon_path).scaled(_scale(24), _scale(24), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    layout->addWidget(title_bar_icon_label);

    auto* title = new QLabel(QString("Vorlan Launcher v%1").arg(LOCAL_LAUNCHER_VERSION));
    title->setObjectName(QStringLiteral("titleLabel"));
    layout->addWidget(title);
    layout->addStretch();
    layout->addWidget(_create_settings_button());

    minimize_button = new QPushButton(QString(QChar(0x2014)));
    minimize_button->setObjectName(QStringLiteral("minimizeButton"));
    minimize_button->setFixedSize(_scale(45), _scale(40));
    minimize_button->setToolTip(QStringLiteral("Minimize"));
    minimize_button->setStyleSheet(WINDOW_CONTROL_BUTTON_STYLESHEET);
    // The button's text is a dash; a screen reader says what it does instead.
    minimize_button->setAccessibleName(QStringLiteral("Minimize"));
    minimize_button->setAccessibleDescription(QStringLiteral("Minimizes the launcher window"));
    make_keyboard_operable(minimize_button);
    connect(minimize_button, &QPushButton::clicked, this, &QWidget::showMinimized);
    layout->addWidget(minimize_button);

    close_button = new QPushButton(QString(QChar(0x2715)));
    close_button->setObjectName(QStringLiteral("closeButton"));
    close_button->setFixedSize(_scale(45), _scale(40));
    close_button->setToolTip(QStringLiteral("Close"));
    close_button->setStyleSheet(WINDOW_CONTROL_BUTTON_STYLESHEET);
    close_button->setAccessibleName(QStringLiteral("Close"));
    close_button->setAccessibleDescription(QStringLiteral("Closes the launcher"));
    make_keyboard_operable(close_button);
    // close() passes through closeEvent(), so this button cancels running tasks just as a close
    // from the system does.
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(close_button);
    return title_bar;
}

QWidget* GameLauncher::_create_launcher_update_widget()
{
    auto* banner = new QFrame();
    banner->setObjectName(QStringLiteral("launcherUpdateWidget"));
    banner->setStyleSheet(LAUNCHER_UPDATE_WIDGET_STYLESHEET);
    auto* layout = new QHBoxLayout(banner);
    layout->setContentsMargins(_scale(15), _scale(10), _scale(15), _scale(10));
    layout->setSpacing(_scale(15));
    auto* text = new QLabel(QStringLiteral("A new version of the launcher is available."));
    text->setObjectName(QStringLiteral("updateTextLabel"));
    layout->addWidget(text, 1);
    QPushButton* download = create_button(QStringLiteral("Download Now"));
    // The height has to be fixed before the stylesheet is built, which reads it back through
    // height().
    download->setFixedHeight(_scale(40));
    // The stored stylesheet's 10px padding and 14px bold text need more than _scale(40) on small windows.
    QFont stored_font = download->font();
    // The font is set up by hand because font() does not yet reflect the stylesheet that is
    // applied afterwards.
    stored_font.setPixelSize(14);
    stored_font.setBold(true);
    // The third argument is the height the stored style needs: a font height of 17 gives 17 + 20 +
    // 2 = 39. That fits a button of 40, but not one scaled down to 30.
    download->setStyleSheet(
        fit_button_padding(BUTTON_STYLESHEET, download->height(), QFontMetrics(stored_font).height() + 2 * 10 + 2, 20));
    download->setObjectName(QStringLiteral("launcherDownloadButton"));
    connect(download, &QPushButton::clicked, this, &GameLauncher::open_launcher_download_page);
    layout->addWidget(download);
    return banner;
}

// ---- Shared pieces ----

void GameLauncher::_show_responsive_message_box(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(this);
    box.setIcon(icon);
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setStyleSheet(_get_responsive_msg_box_stylesheet());
    hold_minimum_width(box, _scale(450));
    // exec() returns only when the box is closed, but it runs an event loop of its own, so timers
    // and queued task signals still reach the window meanwhile.
    box.exec();
}

// Only HeldElsewhere refuses the folder; any other outcome counts as claimed. The player has
// already been told when this returns false, so callers need no message of their own.
bool GameLauncher::claim_game_dir(const QString& directory)
{
    if (game_dir_lock.acquire(directory) != GameDirLock::Outcome::HeldElsewhere)
        return true;
    show_already_running(directory);
    return false;
}

void GameLauncher::show_already_running(const QString& directory)
{
    LOG_WARNING(QString("Another launcher is already running for %1").arg(directory));
    _show_responsive_message_box(QMessageBox::Information, QStringLiteral("Launcher Already Running"),
                                 QString("The launcher is already running for this folder:\n%1").arg(directory));
}

QString GameLauncher::truncate_path(const std::optional<QString>& path, int max_len)
{
    if (!path || path->isEmpty())
        return QStringLiteral("Not Set");
    // Counting code points instead of UTF-16 units keeps a cut from splitting a surrogate pair.
    const QVector<uint> code_points = path->toUcs4();
    if (code_points.size() <= max_len)
        return *path;
    // The dots take three places. For a `max_len` of 55 this keeps 25 in front and 26 at the end,
    // 54 in all; for 10 it keeps 3 and 4, exactly 10. `max_len` must be at least 4, or `head`
    // turns negative.
    const int head = max_len / 2 - 2;
    const int tail = max_len / 2 - 1;
    return QString::fromUcs4(code_points.constData(), head) + QStringLiteral("...") +
           QString::fromUcs4(code_points.constData() + code_points.size() - tail, tail);
}

void GameLauncher::set_background_pixmap(const QPixmap& pixmap)
{
    // The check allows a call before init_ui() has created the container; the image is then
    // ignored.
    if (container)
        container->set_background_pixmap(pixmap);
}

void GameLauncher::clear_server_buttons()
{
    // Removes from the front until one item is left, the stretch added by _create_server_row().
    while (server_buttons_layout->count() > 1) {
        QLayoutItem* item = server_buttons_layout->takeAt(0);
        // deleteLater() lets a card finish an event it may still be handling. Deleting the layout
        // item below does not delete its widget, so both steps are needed.
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

// ---- Dragging by the title bar ----

void GameLauncher::mousePressEvent(QMouseEvent* event)
{
    // Only a left press within the title bar's height starts a drag. Its buttons take their own
    // presses, so those do not arrive here.
    if (event->button() == Qt::LeftButton && title_bar && event->pos().y() < title_bar->height()) {
        // Remembers where the window was gripped: a pointer at (500, 300) over a window at (400,
        // 290) gives (100, 10). Each move subtracts this again, which keeps the same spot under
        // the pointer.
        drag_position = event->globalPos() - frameGeometry().topLeft();
        event->accept();
    }
}

void GameLauncher::mouseMoveEvent(QMouseEvent* event)
{
    // The left button must be the only one held, and `drag_position` is empty unless the press
    // began in the title bar.
    if (event->buttons() == Qt::LeftButton && drag_position) {
        move(event->globalPos() - *drag_position);
        event->accept();
    }
}

void GameLauncher::mouseReleaseEvent(QMouseEvent* event)
{
    // Any release ends the drag, whichever button it was.
    drag_position.reset();
    event->accept();
}

// ---- Closing ----

void GameLauncher::start_task(const std::shared_ptr<WorkerTask>& task)
{
    task->setAutoDelete(false);
    // Set before the task is handed to the pool, because its thread reads this plain string
    // without a lock.
    task->set_ca_bundle(ca_bundle_path());
    // Entries of tasks that are gone are removed at each start, so the list does not grow over a
    // long session. Being weak, the rest do not keep finished tasks alive.
    started_tasks_.erase(std::remove_if(started_tasks_.begin(), started_tasks_.end(),
                                        [](const std::weak_ptr<WorkerTask>& started) { return started.expired(); }),
                         started_tasks_.end());
    started_tasks_.push_back(task);
    // The lambda holds its own reference, so the task lives until its run returns.
    threadpool->start([task] { task->run(); });
}

void GameLauncher::cancel_started_tasks()
{
    for (const std::weak_ptr<WorkerTask>& started : started_tasks_) {
        // The locked pointer keeps the task alive for the call, even if its run returns at that
        // moment. Both closing and the destructor come through here; a second cancel just sets the
        // same flag again.
        if (const std::shared_ptr<WorkerTask> task = started.lock())
            task->cancel();
    }
}

void GameLauncher::closeEvent(QCloseEvent* event)
{
    // The check, the download and the extraction all stop at their next step; a request stops
    // within about a second, even one still connecting to a server that never answers.
    cancel_started_tasks();
    // Blocks the UI thread for up to five seconds and returns at once when the pool is idle. A
    // task that outlasts this is left to the destructor.
    threadpool->waitForDone(5000);
    // Set before the queued signals are delivered, so slots that run in the next step can already
    // see that the window is closing.
    closing_ = true;
    // Delivers what the tasks queued while this thread was waiting, as long as the window and its
    // widgets still exist.
    QCoreApplication::processEvents();
    QWidget::closeEvent(event);
}
