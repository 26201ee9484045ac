// The image cache: file name rules, cache hits, failures with their log lines and what stays on disk.
#include "ui/utils.h"

#include "core/paths.h"
#include "settings/app_state.h"
#include "support/https_server.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "support/window_fixture.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>


#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>

namespace {

// Computes the hash part of a cache file name on its own, as 32 hex digits over the UTF-8 bytes of
// the URL, so the expected names do not depend on the function being tested.
QString md5_of(const QString& url)
{
    return QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Hidden and system entries are included so that a leftover temporary file or a dangling link
// cannot go unnoticed. A folder that does not exist gives an empty list, so "nothing left" also
// holds when none was created.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The extension starts at the last dot in the last path segment, once query, fragment and
// parameters are cut off, and keeps its case. Leading dots do not count: "..png" has no extension,
// "a..png" has ".png". Dots in a folder or host name are ignored, and a name without an extension
// gets ".jpg". A bare trailing dot is kept as it is.
TEST(ImageCacheName, ExtensionRule)
{
    struct Case {
        QString url;
        QString extension;
    };
    const QList<Case> cases = {
        {"https://cdn.example/cards/alpha", ".jpg"},
        {"https://cdn.example/img/bg.PNG?size=large", ".PNG"},
        {"https://cdn.example/img/bg.png#top.gif", ".png"},
        {"https://cdn.example/img/bg.webp;v=2.gif", ".webp"},
        {"https://cdn.example/img/archive.tar.gz", ".gz"},
        {"https://cdn.example/dir.d/file", ".jpg"},
        {"https://cdn.example/.hidden", ".jpg"},
        {"https://cdn.example/..png", ".jpg"},
        {"https://cdn.example/a..png", ".png"},
        {"https://cdn.example/name.", "."},
        {"https://cdn.example.png", ".jpg"},
        {"https://cdn.example/?f=a.png", ".jpg"},
        {"https://cdn.example/images/", ".jpg"},
        {"https://cdn.example/Bild_Über.JPEG", ".JPEG"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(image_cache_file_name(c.url, "background"), "background_" + md5_of(c.url) + c.extension) << c.url.toStdString();
}

// The query is dropped when the extension is determined but stays in the hash, so "?v=1" and
// "?v=2" are separate entries that both end in ".png".
TEST(ImageCacheName, WholeUrlIsHashed)
{
    const QString a = image_cache_file_name("https://cdn.example/bg.png?v=1", "app_icon");
    const QString b = image_cache_file_name("https://cdn.example/bg.png?v=2", "app_icon");
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.startsWith("app_icon_") && a.endsWith(".png"));
    // The prefix, 32 hex digits and the 4 characters of ".png".
    EXPECT_EQ(a.size(), QString("app_icon_").size() + 32 + 4);
}

// Letters, digits and other numbers of any script stay, as do spaces and underscores; everything
// else is dropped, tabs and line breaks included. Spaces are then trimmed at the end only.
// Removing a symbol does not join the spaces around it, so the emoji case keeps two. Dots and
// slashes go as well, so "../../etc" becomes "etc" and a server name cannot lead out of the cache
// folder.
TEST(ImageCacheName, SafeServerName)
{
    struct Case {
        QString name;
        QString safe;
    };
    const QList<Case> cases = {
        {QString::fromUtf8("Über Server #2 "), QString::fromUtf8("Über Server 2")},
        {"#!?* ", ""},
        {"  Lead and  inner  ", "  Lead and  inner"},
        {"snake_case-and.dots", "snake_caseanddots"},
        {"tab\there\n", "tabhere"},
        {QString::fromUtf8("日本サーバー ٣ Ⅻ"), QString::fromUtf8("日本サーバー ٣ Ⅻ")},
        {QString::fromUtf8("Emoji 🎮 Zone"), QString::fromUtf8("Emoji  Zone")},
        {"../../etc", "etc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(safe_server_name(c.name), c.safe) << c.name.toStdString();
}

// Fixture for calling the download and decoding functions without a window. Each test has its own
// home folder, HTTPS server and log capture. The cache folder is only named here, not created, so
// a test can tell whether a call made it.
class ImageCacheTest : public ::testing::Test {
protected:
    ImageCacheTest()
    {
        // Members are constructed before this body runs, so the server already has its certificate
        // bundle. Without the variable, the downloads would have no reason to trust the
        // certificate of the local server.
        home.env().set("VORLAN_CA_BUNDLE", server.ca_bundle_path());
        cache_dir = path_join(home.path(), "cache/images");
    }
    TempHome home;
    HttpsServer server;
    LogCapture log;
    QString cache_dir;
};

// Having no URL is a normal case and not an error: the calls return before a folder is created and
// before anything is logged.
TEST_F(ImageCacheTest, NoUrlDoesNothing)
{
    EXPECT_EQ(download_generic_image(std::nullopt, cache_dir, "background"), std::nullopt);
    EXPECT_EQ(download_generic_image(QString(""), cache_dir, "background"), std::nullopt);
    EXPECT_EQ(download_server_image(std::nullopt, "Alpha"), std::nullopt);
    EXPECT_EQ(download_server_image(QString(""), "Alpha"), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(cache_dir));
    EXPECT_FALSE(QFileInfo::exists(get_image_cache_dir()));
    EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join(QLatin1Char('\n')).toStdString();
}

TEST_F(ImageCacheTest, DownloadsOnceThenServesFromTheCache)
{
    QByteArray body(100000, 'x');
    // The pattern repeats every 253 bytes, which is out of step with buffers sized in powers of
    // two. Losing a block of 4096 bytes would shift the pattern by 48 and show in the comparison.
    for (int i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i % 253);
    Reply gzipped = Reply::ok(body, "image/png");
    // The body travels compressed, so the comparison below proves that the file holds the decoded
    // bytes.
    gzipped.gzip = true;
    server.route("/img/bg.PNG", gzipped);
    const QString url = server.url("/img/bg.PNG?v=1");
    const QString expected = path_join(cache_dir, "background_" + md5_of(url) + ".PNG");

    EXPECT_EQ(download_generic_image(url, cache_dir, "background"), std::optional<QString>(expected));
    QFile file(expected);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body) << "stored decoded";
    EXPECT_EQ(entries(cache_dir), QStringList({QFileInfo(expected).fileName()})) << "no temporary file left";
    EXPECT_EQ(log.messages_starting_with(QString("INFO: Downloading generic image from %1 to %2").arg(url, expected)).size(), 1);

    EXPECT_EQ(download_generic_image(url, cache_dir, "background"), std::optional<QString>(expected));
    // Still one request after two calls: the second was answered from disk, with the same path as
    // its result.
    EXPECT_EQ(server.request_count("/img/bg.PNG"), 1);
    EXPECT_EQ(log.messages_starting_with(QString("INFO: Using cached image: %1").arg(expected)).size(), 1);

    // Another query is another entry, hence another download.
    const QString other = server.url("/img/bg.PNG?v=2");
    EXPECT_EQ(download_generic_image(other, cache_dir, "background"),
              std::optional<QString>(path_join(cache_dir, "background_" + md5_of(other) + ".PNG")));
    // The server counts by path without the query, so both versions of the URL add to the same
    // number.
    EXPECT_EQ(server.request_count("/img/bg.PNG"), 2);
}

TEST_F(ImageCacheTest, AnExistingEntryOfZeroBytesCountsAsCached)
{
    const QString url = server.url("/never-asked.png");
    const QString entry = path_join(cache_dir, image_cache_file_name(url, "app_icon"));
    // The entry is planted before any download. Existence decides whether there is a hit, not size
    // or content, so the server is never asked.
    write_text_file(entry, "");
    EXPECT_EQ(download_generic_image(url, cache_dir, "app_icon"), std::optional<QString>(entry));
    EXPECT_EQ(server.request_count("/never-asked.png"), 0);
}

// The counterpart on the download side: an empty response is stored as a file of zero bytes and
// returned as a success. Whether it is an image is left to the decoding step.
TEST_F(ImageCacheTest, AnEmptyBodyIsAValidImageFile)
{
    server.route("/empty.png", Reply::ok("", "image/png"));
    const auto path = download_generic_image(server.url("/empty.png"), cache_dir, "app_icon");
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(QFileInfo(*path).isFile());
    EXPECT_EQ(QFileInfo(*path).size(), 0);
}

TEST_F(ImageCacheTest, NetworkFailuresLeaveNothingAndAreRetried)
{
    Reply cut = Reply::ok(QByteArray(200000, 'c'), "image/jpeg");
    // The transfer breaks off after 50000 of 200000 bytes. The part already received must not
    // remain, or the next call would take it for a cached image.
    cut.cut_at = 50000;
    server.route("/missing.png", Reply::json(404, R"({"error": "gone"})"));
    server.route("/cut.jpg", cut);
    struct Case {
        QString url;
        QString error;  // empty: any text
    };
    const QList<Case> cases = {
        {server.url("/missing.png"), "HTTP 404 Not Found"},
        {server.url("/cut.jpg"), ""},
        {"ftp://127.0.0.1/x.png", "Unsupported URL 'ftp://127.0.0.1/x.png' (only https and http)"},
        {"not a url", "Invalid URL 'not a url'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(download_generic_image(c.url, cache_dir, "background"), std::nullopt) << c.url.toStdString();
        // The expected error is matched as a prefix. For the broken transfer any text after the
        // URL will do, because the wording comes from the network layer.
        const QStringList lines = log.messages_starting_with(QString("ERROR: Failed to download image from %1: %2").arg(c.url, c.error));
        EXPECT_EQ(lines.size(), 1) << c.url.toStdString() << "\n" << log.messages().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(entries(cache_dir), QStringList()) << c.url.toStdString();
    }
    EXPECT_EQ(download_generic_image(server.url("/missing.png"), cache_dir, "background"), std::nullopt);
    // One request from the loop and one from the call above: a failed URL leaves no trace that
    // would stop a later attempt.
    EXPECT_EQ(server.request_count("/missing.png"), 2) << "a failure is not cached";
}

TEST_F(ImageCacheTest, FileSystemFailuresAreLoggedAsSaveErrors)
{
    server.route("/a.png", Reply::ok("png bytes", "image/png"));
    const QString url = server.url("/a.png");

    // The cache folder's place is taken by a file.
    const QString blocked = path_join(home.path(), "blocked");
    write_text_file(blocked, "not a folder");
    EXPECT_EQ(download_generic_image(url, blocked, "background"), std::nullopt);
    EXPECT_EQ(log.messages_starting_with(QString("ERROR: Failed to save image to %1: ").arg(blocked)).size(), 1);
    // The folder is prepared before the request is sent, so an unusable place costs no download.
    EXPECT_EQ(server.request_count("/a.png"), 0);

    // The skip stands after the first part because a file in the folder's place fails everywhere,
    // whereas the rest needs permissions that are really enforced.
    if (permission_locks_ignored())
        GTEST_SKIP() << "locks are ignored here (root, or Windows folders)";
    const QString locked = path_join(home.path(), "locked");
    QDir().mkpath(locked);
    // Reading and entering are allowed, writing is not. Creating "images" below it fails first;
    // afterwards the folder itself is used as the cache and cannot take the new file.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    const QString below = path_join(locked, "images");
    EXPECT_EQ(download_generic_image(url, below, "background"), std::nullopt);
    EXPECT_EQ(log.messages_starting_with(QString("ERROR: Failed to save image to %1: Permission denied").arg(below)).size(), 1)
        << log.messages().join(QLatin1Char('\n')).toStdString();

    // The folder exists but takes no new files: the body has nowhere to go.
    EXPECT_EQ(download_generic_image(url, locked, "background"), std::nullopt);
    EXPECT_EQ(log.messages_starting_with(QString("ERROR: Failed to save image to %1: ").arg(locked)).size(), 1)
        << log.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(entries(locked), QStringList());
    // Write permission is restored so that the temporary home can be removed at the end.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(ImageCacheTest, AWriteFailureMidwayLeavesNothing)
{
    if (!FileSizeLimit::supported())
        GTEST_SKIP() << "no per-process file size limit on Windows";
    server.route("/huge.png", Reply::ok(QByteArray(400000, 'h'), "image/png"));
    const QString url = server.url("/huge.png");
    {
        // The limit of 100000 bytes lies below the 400000 of the body, so writing starts and then
        // fails. The braces end the limit before the last call, which needs the full size.
        FileSizeLimit limit(100000);
        EXPECT_EQ(download_generic_image(url, cache_dir, "background"), std::nullopt);
    }
    EXPECT_EQ(log.messages_starting_with(QString("ERROR: Failed to save image to %1: File too large").arg(cache_dir)).size(), 1)
        << log.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(entries(cache_dir), QStringList());
    // Space again: the same call now succeeds.
    EXPECT_TRUE(download_generic_image(url, cache_dir, "background").has_value());
}

TEST_F(ImageCacheTest, ServerImagesLandInTheGameCacheUnderTheirSafeNames)
{
    const QString game_dir = path_join(home.path(), "Game");
    // download_server_image() takes no folder; it uses the one derived from the game directory,
    // which must therefore be set first.
    set_game_dir(game_dir);
    server.route("/cards/alpha", Reply::ok("card", "image/jpeg"));
    const QString url = server.url("/cards/alpha");
    const QString cache = path_join(path_join(game_dir, "launcher_cache"), "images");

    const auto first = download_server_image(url, QString::fromUtf8("Über Server #2 "));
    EXPECT_EQ(first, std::optional<QString>(path_join(cache, QString::fromUtf8("server_Über Server 2_") + md5_of(url) + ".jpg")));
    const auto symbols = download_server_image(url, "#!?");
    // No character of "#!?" survives, so nothing stands between the two underscores. The hash
    // still tells such entries apart by URL.
    EXPECT_EQ(symbols, std::optional<QString>(path_join(cache, "server__" + md5_of(url) + ".jpg")));
    EXPECT_EQ(server.request_count("/cards/alpha"), 2) << "two names, two files";
    EXPECT_EQ(download_server_image(url, QString::fromUtf8("Über Server #2")), first) << "same safe name, same entry";
    EXPECT_EQ(server.request_count("/cards/alpha"), 2);
    EXPECT_EQ(entries(cache).size(), 2);
}

TEST_F(ImageCacheTest, ImageBoundsRefuseOversizedDownloadsAndDecodes)
{
    ImageLimits small;  // the default bounds scaled down, so the fixtures stay small
    small.max_side = 64;
    small.max_bytes = 4096;
    struct Case {
        const char* name;
        QByteArray body;
        ImageLimits limits;
        QString downloaded;  // "file", or the error logged
        QString decoded;     // the size decoded, or the refusal logged
    };
    // Two bounds act at different times. Bytes are limited while downloading, so the last case
    // leaves no file. Width and height are checked only on decoding, so the other images are
    // stored and refused later. 64 x 64 passes with a limit of 64, while 65 in one direction does
    // not.
    const QList<Case> cases = {
        {"20000 x 20000 header", png_header(20000, 20000), ImageLimits{}, "file", "20000 x 20000 pixels is beyond 4096 x 4096"},
        {"4097 wide", png_header(4097, 1), ImageLimits{}, "file", "4097 x 1 pixels is beyond 4096 x 4096"},
        {"64 x 64 within 64", png_bytes(Qt::red, 64, 64), small, "file", "64x64"},
        {"65 high beyond 64", png_bytes(Qt::red, 10, 65), small, "file", "10 x 65 pixels is beyond 64 x 64"},
        {"not an image", QByteArray("<html>oops</html>"), small, "file", "its header states no size"},
        {"larger than the byte bound", png_bytes(Qt::red, 60, 60) + QByteArray(5000, '\0'), small,
         "Image larger than 4096 bytes", "-"},
    };
    for (const Case& c : cases) {
        server.route("/img.png", Reply::ok(c.body, "image/png"));
        // A fresh capture for each case, so the first matching line belongs to this case and not
        // to an earlier one.
        LogCapture case_log;
        // The index gives "bg0", "bg1" and so on. All cases use one URL, so with a common prefix
        // the second would be served the file of the first from the cache.
        const QString prefix = QString("bg%1").arg(&c - &cases[0]);
        const std::optional<QString> file = download_generic_image(server.url("/img.png"), cache_dir, prefix, c.limits);
        const QStringList errors = case_log.messages_starting_with("ERROR: Failed to download image from ");
        // Splitting at ": " gives "ERROR", then the text with the URL, then the reason from field
        // 2 on. The colons inside the URL have no space after them and do not split it.
        EXPECT_EQ(file ? QString("file") : errors.value(0).section(": ", 2), c.downloaded) << c.name;
        if (!file) {
            EXPECT_TRUE(entries(cache_dir).filter(prefix).isEmpty()) << c.name << ": nothing left in the cache";
            continue;
        }
        const QImage image = load_bounded_image(*file, c.limits);
        const QStringList refusals = case_log.messages_starting_with("WARNING: Not decoding image ");
        EXPECT_EQ(image.isNull() ? refusals.value(0).section(": ", 2) : QString("%1x%2").arg(image.width()).arg(image.height()),
                  c.decoded)
            << c.name;
    }
}

// Whatever stands under a cache entry's name is read only as a regular file: a FIFO neither holds
// the window nor decodes, a link is not followed to the image it names.
TEST_F(ImageCacheTest, AnEntryThatIsNoRegularFileDecodesAsBroken)
{
    const QString outside = path_join(home.path(), "outside.png");
    // A valid picture, so that a null result for the link can only mean that it was not followed,
    // not that the content was bad.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(outside, "PNG"));
    QDir().mkpath(cache_dir);
    struct Case {
        const char* name;
        // Returns whether the entry could be created. Where the platform has no such thing, the
        // case is noted and passed over while the other still runs.
        std::function<bool(const QString& entry)> plant;
    };
    const std::vector<Case> cases = {
        {"fifo", [](const QString& entry) { return make_fifo(entry); }},
        {"link", [&](const QString& entry) { return file_system_links_supported() && QFile::link(outside, entry); }},
    };
    for (const Case& c : cases) {
        const QString entry = path_join(cache_dir, QString("card_%1.png").arg(c.name));
        if (!c.plant(entry)) {
            std::cout << "[   NOTE   ] no " << c.name << " can stand in the cache here\n";
            continue;
        }
        LogCapture case_log;
        QImage image;
        QIcon icon;
        // Opening a FIFO for reading normally waits for a writer, which would freeze the window.
        // The helper turns such a wait into a failure instead of a test that hangs.
        EXPECT_TRUE(returns_without_blocking_on(entry, [&] {
            image = load_bounded_image(entry);
            icon = load_bounded_icon(entry);
        })) << c.name;
        EXPECT_TRUE(image.isNull()) << c.name;
        EXPECT_TRUE(icon.isNull()) << c.name;
        // Two warnings, one from the image and one from the icon: both loaders apply the rule
        // themselves.
        EXPECT_EQ(case_log.messages_starting_with("WARNING: Not decoding image " + entry + ": ").size(), 2) << c.name;
    }
}

// A link planted under an entry's name that points nowhere (yet) does not count as cached; the
// download then replaces the link itself and never writes through it to where it points.
TEST_F(ImageCacheTest, ADownloadNeverWritesThroughALinkUnderTheEntrysName)
{
    if (!file_system_links_supported())
        GTEST_SKIP() << "no symbolic links here";
    server.route("/img/card.png", Reply::ok(QByteArray("card bytes"), "image/png"));
    const QString url = server.url("/img/card.png");
    const QString entry = path_join(cache_dir, "server_North_" + md5_of(url) + ".png");
    const QString outside = path_join(home.path(), "outside/planted.png");
    QDir().mkpath(cache_dir);
    // The folder of the target is created so that writing through the link would succeed.
    // Otherwise the absence of the file would prove nothing.
    QDir().mkpath(QFileInfo(outside).absolutePath());
    ASSERT_TRUE(QFile::link(outside, entry));

    EXPECT_EQ(download_generic_image(url, cache_dir, "server_North"), std::optional<QString>(entry));
    EXPECT_FALSE(QFileInfo::exists(outside)) << "written through the link";
    // The name must now belong to a regular file with the downloaded bytes. Had the link survived,
    // its target could still be changed from outside the cache.
    EXPECT_FALSE(QFileInfo(entry).isSymLink());
    EXPECT_EQ(read_text_file(entry), "card bytes");
    EXPECT_EQ(entries(cache_dir), QStringList({QFileInfo(entry).fileName()})) << "no temporary file left";
}

// A cache entry's name carries the extension of its URL, not of its content; the content decides.
TEST(ImageDecoding, TheContentDecidesTheFormatNotTheName)
{
    // Encodes a 40 x 30 picture of one colour in memory. An empty result means that Qt has no
    // writer for the format, which the loop reports as a failure.
    const auto encoded = [](const char* format) {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(QColor(20, 90, 200));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        return image.save(&buffer, format) ? bytes : QByteArray();
    };
    struct Case {
        const char* name;
        const char* format;
    };
    // PNG and JPEG are read by their signature; anything else (BMP) is left to Qt's detection.
    const Case cases[] = {{"png.jpg", "PNG"}, {"jpeg.png", "JPEG"}, {"bmp.png", "BMP"}, {"png_without_extension", "PNG"}};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        const QByteArray bytes = encoded(c.format);
        if (bytes.isEmpty()) {
            ADD_FAILURE() << c.name << ": this Qt cannot write " << c.format;
            continue;
        }
        const QString path = dir.filePath(c.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing writes out buffered data, so the loader sees the whole file.
        file.close();

        const QImage image = load_bounded_image(path);
        ASSERT_EQ(image.size(), QSize(40, 30)) << c.name;
        const QColor pixel = image.pixelColor(20, 15);
        // JPEG is lossy: near the colour written, not exactly it.
        EXPECT_LE(std::abs(pixel.red() - 20) + std::abs(pixel.green() - 90) + std::abs(pixel.blue() - 200), 12) << c.name;
        // The icon loader has to recognise the content as well. Its only size is that of the
        // picture, so it was decoded and not merely given a name.
        EXPECT_EQ(load_bounded_icon(path).availableSizes(), QList<QSize>{QSize(40, 30)}) << c.name;
    }
}

}  // namespace
