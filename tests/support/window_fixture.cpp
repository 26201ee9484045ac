// A fixture for tests that build the real GameLauncher in a private home, offline unless told otherwise.
#include "support/window_fixture.h"

#include "core/logging.h"
#include "settings/app_config.h"
#include "settings/app_state.h"

#include "ui/widgets.h"

#include <QBuffer>
#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>

WindowTest::WindowTest()
{
    // Port 1 on loopback refuses at once: the check fails fast and never leaves the machine.
    home.env().set("VORLAN_MANIFEST_URL", QStringLiteral("https://127.0.0.1:1/launcher_version.json"));
    init_app_config();
}

WindowTest::~WindowTest()
{
    if (window) {
        window->close();
        window.reset();
    }
    // Later tests must not write into this test's folders.
    logging_shutdown_files();
}

GameLauncher& WindowTest::make_window()
{
    // One launcher per game directory: the previous window lets go of the folder first.
    window.reset();
    window = std::make_unique<GameLauncher>();
    return *window;
}

bool WindowTest::wait_for_check(int timeout_ms)
{
    return wait_until([this] { return parts(*window).action_button->text() != QLatin1String("Checking..."); }, timeout_ms);
}

QString WindowTest::log_text() const
{
    return read_text_file(QDir(app_state.GAME_DIR.value_or(home.default_game_dir())).filePath("launcher.log"));
}

QList<GameCardWidget*> WindowTest::cards() const
{
    QList<GameCardWidget*> result;
    for (int i = 0; i < parts(*window).server_buttons_layout->count(); ++i) {
        if (auto* card = qobject_cast<GameCardWidget*>(parts(*window).server_buttons_layout->itemAt(i)->widget()))
            result << card;
    }
    return result;
}

QByteArray png_bytes(const QColor& colour, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

namespace {

QByteArray big_endian(quint32 value)
{
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>((value >> shift) & 0xFF);
    return bytes;
}

// One PNG chunk: length, type, data, CRC-32 of type and data.
QByteArray png_chunk(const QByteArray& type, const QByteArray& data)
{
    const QByteArray covered = type + data;
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : covered) {
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return big_endian(static_cast<quint32>(data.size())) + covered + big_endian(crc ^ 0xFFFFFFFFu);
}

}  // namespace

QByteArray png_header(quint32 width, quint32 height)
{
    // 8-bit RGBA, deflate, no interlace; the decoder reads up to the first image data chunk.
    const QByteArray header = big_endian(width) + big_endian(height) + QByteArray("\x08\x06\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) + png_chunk("IDAT", {}) + png_chunk("IEND", {});
}
