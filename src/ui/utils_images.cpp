// The image cache: images fetched once into a cache folder under names derived from their URLs.
#include "ui/utils.h"

#include "core/logging.h"
#include "core/paths.h"
#include "net/sink.h"
#include "platform/safe_files.h"
#include "release/fetch_bounds.h"
#include "settings/app_config.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QPixmap>

#include <filesystem>
#include <system_error>

namespace {

// The path component of a URL, split the way URL parsers conventionally do: after the scheme and
// the authority, before any query or fragment, without the parameters after a ';' in its last segment.
QString url_path(QString url)
{
    const int colon = url.indexOf(QLatin1Char(':'));
    if (colon > 0 && url[0].isLetter() && url[0].unicode() < 128) {
        bool scheme_chars = true;
        for (int i = 0; i < colon && scheme_chars; ++i) {
            const QChar c = url[i];
            scheme_chars = c.unicode() < 128 && (c.isLetterOrNumber() || c == '+' || c == '-' || c == '.');
        }
        if (scheme_chars)
            url = url.mid(colon + 1);
    }
    if (url.startsWith(QLatin1String("//"))) {
        int end = url.size();
        for (const QChar delimiter : {QChar('/'), QChar('?'), QChar('#')}) {
            const int at = url.indexOf(delimiter, 2);
            if (at >= 0)
                end = std::min(end, at);
        }
        url = url.mid(end);
    }
    const int hash = url.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        url.truncate(hash);
    const int question = url.indexOf(QLatin1Char('?'));
    if (question >= 0)
        url.truncate(question);
    const int semicolon = url.indexOf(QLatin1Char(';'), std::max(0, url.lastIndexOf(QLatin1Char('/'))));
    if (semicolon >= 0)
        url.truncate(semicolon);
    return url;
}

// From the last dot of the last segment to its end, when something other than dots precedes that dot.
QString url_extension(const QString& url)
{
    const QString path = url_path(url);
    const QString segment = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = segment.lastIndexOf(QLatin1Char('.'));
    for (int i = 0; i < dot; ++i) {
        if (segment[i] != QLatin1Char('.'))
            return segment.mid(dot);
    }
    return QStringLiteral(".jpg");
}

}  // namespace

QString image_cache_file_name(const QString& url, const QString& name_prefix)
{
    return QStringLiteral("%1_%2%3").arg(name_prefix, Digest::of(Digest::Algorithm::Md5, url.toUtf8()), url_extension(url));
}

QString safe_server_name(const QString& server_name)
{
    QString safe;
    for (const uint code_point : server_name.toUcs4()) {
        if (QChar::isLetter(code_point) || QChar::isNumber(code_point) || code_point == ' ' || code_point == '_')
            safe.append(QString::fromUcs4(&code_point, 1));
    }
    while (safe.endsWith(QLatin1Char(' ')))
        safe.chop(1);
    return safe;
}

namespace {

// The formats recognised by their first bytes. A reader left to guess asks every image plugin
// installed whether it can read the file, which loads them all (and the libraries behind them)
// on the UI thread before the first card shows; the signature names the one handler Qt would
// have settled on anyway.
QByteArray format_from_signature(const QByteArray& bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return QByteArrayLiteral("png");
    if (bytes.startsWith("\xff\xd8\xff"))
        return QByteArrayLiteral("jpeg");
    return {};
}

// A cached image file, read whole and decoded from memory. The window waits for it, so the file is
// read only when it is a regular file within the download's bound: a FIFO or device planted in the
// cache is refused, never opened for reading; a link is not followed.
class CachedImage {
public:
    // False, with the refusal logged, when the file cannot be read so.
    bool open(const QString& path, const ImageLimits& limits)
    {
        path_ = path;
        QString unreadable;
        std::optional<QByteArray> bytes = platform::read_regular_file(path, limits.max_bytes, unreadable);
        if (!bytes) {
            LOG_WARNING(QString("Not decoding image %1: %2").arg(path, unreadable));
            return false;
        }
        bytes_ = std::move(*bytes);
        buffer_.setBuffer(&bytes_);
        buffer_.open(QIODevice::ReadOnly);
        reader_.setDevice(&buffer_);
        const QByteArray format = format_from_signature(bytes_);
        if (!format.isEmpty()) {
            reader_.setFormat(format);
            reader_.setAutoDetectImageFormat(false);
        }
        return true;
    }

    // Reads only the current image's header, so an oversized one is refused before it is decoded.
    bool header_size_allowed(const ImageLimits& limits)
    {
        const QSize size = reader_.size();
        QString refusal;
        if (!size.isValid())
            refusal = QStringLiteral("its header states no size");
        else if (size.width() > limits.max_side || size.height() > limits.max_side)
            refusal = QString("%1 x %2 pixels is beyond %3 x %3").arg(size.width()).arg(size.height()).arg(limits.max_side);
        if (refusal.isEmpty())
            return true;
        LOG_WARNING(QString("Not decoding image %1: %2").arg(path_, refusal));
        return false;
    }

    QImageReader& reader() { return reader_; }

private:
    QString path_;
    QByteArray bytes_;
    QBuffer buffer_;
    QImageReader reader_;
};

}  // namespace

QImage load_bounded_image(const QString& path, const ImageLimits& limits)
{
    CachedImage cached;
    if (!cached.open(path, limits) || !cached.header_size_allowed(limits))
        return QImage();
    return cached.reader().read();
}

QIcon load_bounded_icon(const QString& path, const ImageLimits& limits)
{
    CachedImage cached;
    if (!cached.open(path, limits))
        return QIcon();
    // Every picture the file holds (an icon file keeps one per size), each within the bounds; an
    // oversized one makes the whole file count as broken.
    QIcon icon;
    do {
        if (!cached.header_size_allowed(limits))
            return QIcon();
        const QImage image = cached.reader().read();
        if (image.isNull())
            break;
        icon.addPixmap(QPixmap::fromImage(image));
    } while (cached.reader().jumpToNextImage());
    return icon;
}

std::optional<QString> download_generic_image(const std::optional<QString>& url, const QString& cache_dir,
                                              const QString& name_prefix, const ImageLimits& limits)
{
    if (!url || url->isEmpty())
        return std::nullopt;

    std::error_code folder_error;
    std::filesystem::create_directories(std::filesystem::u8path(cache_dir.toStdString()), folder_error);
    if (folder_error) {
        LOG_ERROR(QString("Failed to save image to %1: %2").arg(cache_dir, QString::fromStdString(folder_error.message())));
        return std::nullopt;
    }

    const QString local_path = path_join(cache_dir, image_cache_file_name(*url, name_prefix));
    if (QFileInfo::exists(local_path)) {
        LOG_INFO(QString("Using cached image: %1").arg(local_path));
        return local_path;
    }
    LOG_INFO(QString("Downloading generic image from %1 to %2").arg(*url, local_path));

    // The body goes to a temporary file beside the entry and is renamed into place only when complete:
    // any file under the entry's name counts as cached, so a partial one must never appear there.
    net::FileSink sink(local_path, net::FileSink::Policy::TemporaryName);
    net::HttpOptions options = release::bounded({}, release::IMAGE_FETCH);
    options.total_timeout_seconds = limits.total_timeout_seconds;
    options.ca_bundle = ca_bundle_path();
    net::StreamCallbacks callbacks;
    callbacks.max_bytes = limits.max_bytes;
    const net::StreamResult outcome = net::stream(*url, options, sink, callbacks);
    switch (outcome.ending) {
    case net::StreamEnding::Committed:
        break;
    case net::StreamEnding::SinkFailed:
    case net::StreamEnding::NotCommitted:
        LOG_ERROR(QString("Failed to save image to %1: %2").arg(cache_dir, outcome.error));
        return std::nullopt;
    case net::StreamEnding::TooLarge:
        LOG_ERROR(QString("Failed to download image from %1: %2").arg(*url, QString("Image larger than %1 bytes").arg(limits.max_bytes)));
        return std::nullopt;
    case net::StreamEnding::Failed:
        LOG_ERROR(QString("Failed to download image from %1: %2").arg(*url, outcome.http.error));
        return std::nullopt;
    case net::StreamEnding::Cancelled:  // nothing here sets a stop flag
    case net::StreamEnding::Refused:    // nor adds a validator
        LOG_ERROR(QString("Failed to download image from %1: %2").arg(*url, outcome.error));
        return std::nullopt;
    }
    return local_path;
}

std::optional<QString> download_server_image(const std::optional<QString>& url, const QString& server_name)
{
    if (!url || url->isEmpty())
        return std::nullopt;
    return download_generic_image(url, get_image_cache_dir(),
                                  QStringLiteral("server_") + safe_server_name(server_name));
}

std::optional<QString> cached_server_image(const std::optional<QString>& url, const QString& server_name)
{
    if (!url || url->isEmpty())
        return std::nullopt;
    const QString local_path = path_join(get_image_cache_dir(), image_cache_file_name(*url, QStringLiteral("server_") +
                                                                                          safe_server_name(server_name)));
    if (platform::entry_status(local_path).kind != platform::EntryKind::File)
        return std::nullopt;
    LOG_INFO(QString("Using cached image: %1").arg(local_path));
    return local_path;
}
