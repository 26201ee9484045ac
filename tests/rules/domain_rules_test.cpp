// The plain rules, case by case: which links open, how folders are made, where a member lands.
#include "release/names.h"
#include "rules/domain_rules.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// The scheme decides, in either case. An address without one is refused, not completed to https.
TEST(WebLinks, OnlyHttpAndHttpsOpen)
{
    const struct {
        const char* url;
        bool opens;
    } cases[] = {
        {"https://vorlan.example/download", true}, {"HTTP://vorlan.example/", true},
        {"file:///etc/passwd", false},           {"javascript:alert(1)", false},
        {"ftp://vorlan.example/launcher.exe", false}, {"", false},
        {"C:\\Windows\\system32\\calc.exe", false},  {"vorlan.example/download", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rules::is_web_link(QUrl(QString::fromUtf8(c.url))), c.opens) << c.url;
}

TEST(CreateDirectory, MakesParentsAndSaysWhyWhenItCannot)
{
    QTemporaryDir root;
    const QString nested = QDir(root.path()).filePath("a/b/c");
    EXPECT_EQ(rules::create_directory(nested), QString());
    EXPECT_TRUE(QFileInfo(nested).isDir());
    EXPECT_EQ(rules::create_directory(nested), QString()) << "an existing folder is fine";

    const QString file = QDir(root.path()).filePath("file");
    // A file blocks the path in two ways: as the last part, and as a parent, where the message
    // names the blocking file and not the folder asked for.
    write_text_file(file, "x");
    EXPECT_EQ(rules::create_directory(file), "A file with that name already exists");
    EXPECT_EQ(rules::create_directory(file + "/below"), "Not a directory: " + QDir::toNativeSeparators(file));

    if (permission_locks_ignored())
        return;  // locks are ignored here (root, or Windows folders)
    const QString locked = QDir(root.path()).filePath("locked");
    QDir().mkpath(locked);
    // Without write permission nothing can be made inside. The message names this folder, the
    // deepest that exists, and not x or y.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(rules::create_directory(locked + "/x/y"), "Permission denied: " + QDir::toNativeSeparators(locked));
    // Write permission is put back before the temporary folder is cleaned up.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A trailing slash marks a folder and does not count as a move.
TEST(MemberLanding, NamesThatLandElsewhereAreTold)
{
    EXPECT_TRUE(release::lands_where_named("bin/game.exe", release::member_components("bin/game.exe", false)));
    EXPECT_TRUE(release::lands_where_named("data/", release::member_components("data/", false)));
    // With the Windows rules off (false), a drive letter and a backslash still make a name land
    // elsewhere.
    for (const char* moved : {"../up.txt", "/etc/x", "a//b", "C:/x", "a\\b"})
        EXPECT_FALSE(release::lands_where_named(moved, release::member_components(moved, false))) << moved;
}

}  // namespace
