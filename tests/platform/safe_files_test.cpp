// Tests of the link-proof removal: links inside the tree or on the way, other mounts inside, identity of folders.
#include "platform/safe_files.h"

#include "core/containment.h"
#include "support/scoped_mount.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>

namespace {

// Why a case of these tables cannot run on this system or as this user; nothing when it can.
const char* why_case_cannot_run(const char* label, bool needs_root)
{
    // Tests for the missing right rather than for a failed mount, so a mount that fails for root
    // still shows as a test failure in the callers instead of a skip.
    if (needs_root && !running_as_root())
        return "mounting needs root, and the suite runs as a plain user";
    // The wording of the label drives this skip: a case that makes file-system links must have
    // "link" somewhere in its label ("a linked folder on the way" counts), and a case without
    // links must avoid the word, or it is skipped where links are unsupported.
    if (QString(label).contains("link") && !file_system_links_supported())
        return "this system makes no file-system links here";
    return nullptr;
}

// Members are public because the case tables hold lambdas that take a SafeFilesTest&; a derived
// test class could not reach protected members through a reference to the base.
class SafeFilesTest : public ::testing::Test {
public:
    // Builds two sibling folders below the temporary root. The layout of outside mirrors the end
    // of the game path on purpose: once game/VorlanClientLauncher is a link to outside,
    // game/VorlanClientLauncher/VorlanClient/cache resolves to outside/VorlanClient/cache, so a
    // removal that followed the link would find keep.bin there and delete it.
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        game_ = path("game");
        outside_ = path("outside");
        write_text_file(QDir(outside_).filePath("precious.txt"), "keep");
        write_text_file(QDir(outside_).filePath("VorlanClient/cache/keep.bin"), "keep");
        write_text_file(QDir(game_).filePath("data/a.txt"), "a");
        write_text_file(QDir(game_).filePath("VorlanClientLauncher/VorlanClient/cache/old.bin"), "old");
    }
    QString path(const QString& relative) const { return QDir(root_.path()).filePath(relative); }
    QString game(const QString& relative) const { return QDir(game_).filePath(relative); }

    QTemporaryDir root_;
    QString game_;
    QString outside_;
};

TEST_F(SafeFilesTest, RemovalFollowsNoLinkAndEntersNoOtherMount)
{
    struct Case {
        const char* label;
        bool needs_root;                            // mounting needs root
        // May be empty, as for the plain tree, and is therefore tested before the call. It runs
        // before any mount, so mount cases create just the mount point here.
        std::function<void(SafeFilesTest&)> setup;  // may add links or mounts below the game folder
        // One path component per element: {"game", "VorlanClient"} would stand for
        // game/VorlanClient.
        QStringList below;                          // what to remove, below the temporary root
        const char* error;                          // a word of the error, "" for none
        QStringList mounts_left;                    // relative to the temporary root
        QStringList gone;                           // relative to the temporary root
        QStringList kept;
    };
    const std::vector<Case> cases = {
        {"a plain tree", false, {}, {"game"}, "", {}, {"game"}, {"outside/precious.txt"}},
        {"a link inside the tree goes, its target stays", false,
         [](SafeFilesTest& t) { QFile::link(t.outside_, t.game("data/to-outside")); },
         {"game"}, "", {}, {"game"}, {"outside/precious.txt", "outside/VorlanClient/cache/keep.bin"}},
        {"a linked folder on the way is refused", false,
         [](SafeFilesTest& t) {
             // The real folder has to go first, because QFile::link does not replace an existing
             // entry and the case would then run without its link.
             QDir(t.game("VorlanClientLauncher")).removeRecursively();
             QFile::link(t.outside_, t.game("VorlanClientLauncher"));
         },
         {"game", "VorlanClientLauncher", "VorlanClient", "cache"}, "is a link", {}, {},
         {"outside/VorlanClient/cache/keep.bin", "game/VorlanClientLauncher"}},
        {"a link in the target's place goes itself", false,
         [](SafeFilesTest& t) {
             // Here the last component itself becomes the link, unlike the case before, where a
             // link stands on the way to the target; this one is expected to succeed and remove
             // the link alone.
             QDir(t.game("VorlanClientLauncher/VorlanClient/cache")).removeRecursively();
             QFile::link(QDir(t.outside_).filePath("VorlanClient/cache"), t.game("VorlanClientLauncher/VorlanClient/cache"));
         },
         {"game", "VorlanClientLauncher", "VorlanClient", "cache"}, "", {}, {"game/VorlanClientLauncher/VorlanClient/cache"},
         {"outside/VorlanClient/cache/keep.bin", "game/data/a.txt"}},
        {"a missing target is no failure", false, {}, {"game", "nothing", "here"}, "", {}, {}, {"game/data/a.txt"}},
        {"a bind mount inside is left alone", true,
         [](SafeFilesTest& t) { QDir().mkpath(t.game("data/mnt")); },
         {"game"}, "", {"game/data/mnt"}, {"game/VorlanClientLauncher", "game/data/a.txt"},
         {"outside/precious.txt", "game/data/mnt/precious.txt"}},
        {"a tmpfs inside is left alone", true,
         [](SafeFilesTest& t) { QDir().mkpath(t.game("data/mnt")); },
         {"game"}, "", {"game/data/mnt"}, {"game/data/a.txt"}, {"game/data/mnt/on-tmpfs.txt"}},
    };
    for (const Case& c : cases) {
        if (const char* why = why_case_cannot_run(c.label, c.needs_root)) {
            std::cout << "[ SKIPPED  ] " << c.label << ": " << why << "\n";
            continue;
        }
        // GoogleTest has already called this once before the test body. The repeated call refills
        // the tree after the previous case wiped it, so no case sees what another left behind.
        SetUp();
        if (c.setup)
            c.setup(*this);
        // Declared outside the block so that the mount lasts through the removal and the checks on
        // its contents.
        std::unique_ptr<ScopedMount> mount;
        if (c.needs_root) {
            // The label also picks the kind of mount. With "tmpfs" in it the source is an empty
            // string; otherwise outside_ is the source, which makes outside/precious.txt appear as
            // game/data/mnt/precious.txt, the file the case expects to keep.
            const bool tmpfs = QString(c.label).contains("tmpfs");
            mount = std::make_unique<ScopedMount>(tmpfs ? QString() : outside_, game("data/mnt"));
            ASSERT_TRUE(mount->mounted()) << c.label;
            // The file can be written only once the mount is up; written earlier, it would lie
            // hidden in the folder underneath.
            if (tmpfs)
                write_text_file(game("data/mnt/on-tmpfs.txt"), "mine");
        }
        const platform::RemoveResult result = platform::remove_tree_beneath(root_.path(), c.below);
        if (*c.error == '\0')
            EXPECT_TRUE(result.error.isEmpty()) << c.label << ": " << result.error.toStdString();
        else
            EXPECT_TRUE(result.error.contains(c.error)) << c.label << ": " << result.error.toStdString();
        // The result is compared relative to the temporary root, whose name differs in every run:
        // <root>/game/data/mnt becomes game/data/mnt.
        QStringList left;
        for (const QString& mount_path : result.mounts_left)
            left << QDir(root_.path()).relativeFilePath(mount_path);
        EXPECT_EQ(left, c.mounts_left) << c.label;
        // QFileInfo::exists follows links and says false for one whose target is missing, so the
        // link check is needed to notice a dangling link left behind.
        for (const QString& relative : c.gone)
            EXPECT_FALSE(QFileInfo::exists(path(relative)) || QFileInfo(path(relative)).isSymLink()) << c.label << ": " << relative.toStdString();
        for (const QString& relative : c.kept)
            EXPECT_TRUE(QFileInfo::exists(path(relative))) << c.label << ": " << relative.toStdString();
        // Destroys the mount before the wipe below, since removeRecursively would otherwise
        // descend into the mounted folder.
        mount.reset();
        // This deletes the root folder too, so the next line makes it again under the same path,
        // which root_ keeps using.
        QDir(root_.path()).removeRecursively();
        QDir().mkpath(root_.path());
    }
}

// The root of the file system that holds the path: "/" here, the drive ("C:/") on Windows.
QString file_system_root(const QString& path)
{
    QDir dir(path);
    // cdUp changes dir itself and returns false once there is no parent, so the body stays empty:
    // /tmp/x/home goes to /tmp/x, /tmp, then / and stops. The starting folder must exist.
    while (dir.cdUp()) {
    }
    return dir.path();
}

TEST_F(SafeFilesTest, FoldersAreTheSameByIdentityWhateverPathNamesThem)
{
    const QString home = path("home");
    QDir().mkpath(QDir(home).filePath("settings"));
    // The link points at the folder that holds home, so parent-link/home names the same folder
    // through a different text.
    QFile::link(root_.path(), path("parent-link"));
    QDir().mkpath(path("bind"));
    struct Case {
        const char* label;
        bool needs_root;
        QString folder;
        bool holds_home;
    };
    const std::vector<Case> cases = {
        {"the folder itself", false, home, true},
        {"through a linked parent", false, QDir(path("parent-link")).filePath("home"), true},
        {"an ancestor", false, root_.path(), true},
        {"the file system root", false, file_system_root(home), true},
        {"a folder beside it", false, game_, false},
        {"a folder inside it", false, QDir(home).filePath("settings"), false},
        {"a missing folder", false, path("missing"), false},
        {"a bind mount of it", true, path("bind"), true},
    };
    // Made before the table is walked and kept until the test ends, when it is destroyed ahead of
    // the fixture's temporary folder. A plain user gets a source that does not exist; the one case
    // that depends on the mount is skipped for that user.
    ScopedMount bind(running_as_root() ? home : QString("/nonexistent"), path("bind"));
    for (const Case& c : cases) {
        if (const char* why = why_case_cannot_run(c.label, c.needs_root)) {
            std::cout << "[ SKIPPED  ] " << c.label << ": " << why << "\n";
            continue;
        }
        // Without this stop, a failed mount would leave an ordinary empty folder at bind, and the
        // mismatch would look like a wrong identity check.
        if (c.needs_root) {
            ASSERT_TRUE(bind.mounted());
        }
        EXPECT_EQ(is_same_or_holds(c.folder, home), c.holds_home) << c.label;
    }
}

// Appending continues only a file of its own: whatever else stands under the name is refused
// untouched, without blocking, and no byte reaches a file elsewhere.
TEST_F(SafeFilesTest, AppendingContinuesOnlyAFileOfItsOwn)
{
    const QString outside = QDir(outside_).filePath("precious.txt");
    struct Case {
        const char* label;
        // Puts the entry under test at the given path.
        std::function<bool(const QString& at)> make;  // false: not possible here
        bool appends;
    };
    const std::vector<Case> cases = {
        {"a file of its own", [](const QString& at) { write_text_file(at, "kept "); return true; }, true},
        {"a file with a hard link outside", [&](const QString& at) { return make_hard_link(outside, at); }, false},
        {"a link to a file outside", [&](const QString& at) { return QFile::link(outside, at); }, false},
        {"a folder", [](const QString& at) { return QDir().mkpath(at); }, false},
        {"a FIFO", [](const QString& at) { return make_fifo(at); }, false},
        {"nothing", [](const QString&) { return true; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString at = game("appended");
        // Clears what the previous case left under the shared name, be it a file, folder, link or
        // FIFO.
        platform::remove_tree(at);
        // Success of make is not enough for link cases: QFile::link can succeed on Windows by
        // writing a shortcut file, which would not test a link.
        if (!c.make(at) || (QString(c.label).contains("link") && !file_system_links_supported())) {
            std::cout << "[ SKIPPED  ] " << c.label << ": not possible on this system\n";
            continue;
        }
        // Taken before the attempt so the kind can be compared afterwards. For "nothing" this also
        // shows that a refusal creates no file.
        const platform::EntryStatus before = platform::entry_status(at);
        platform::FolderBeneath folder;
        ASSERT_EQ(folder.open(game_, {}, false), "");
        QFile file;
        QString error;
        // Opening a FIFO for writing normally waits for a reader, so the call runs under a helper
        // that tells whether it returned; a plain call could hang the suite.
        ASSERT_TRUE(returns_without_blocking_on(at, [&] { error = folder.open_for_appending("appended", file); }));
        EXPECT_EQ(error.isEmpty(), c.appends) << error.toStdString();
        if (error.isEmpty()) {
            // The file started as "kept ", so four more bytes must give "kept more"; a truncating
            // open would leave "more". Closing first flushes QFile's buffer before the file is
            // read back.
            ASSERT_EQ(file.write("more"), 4);
            file.close();
            EXPECT_EQ(read_text_file(at), "kept more");
        }
        // Checked after successes and refusals alike: a write that went through either kind of
        // link would turn "keep" into something else.
        EXPECT_EQ(read_text_file(outside), "keep");
        EXPECT_EQ(platform::entry_status(at).kind, before.kind);
    }
    // The count of names, which decides the above.
    write_text_file(game("one"), "1");
    EXPECT_EQ(platform::entry_status(game("one")).links, 1);
    // A second name for the same file raises the count seen through the first name from 1 to 2,
    // which is how a hard link outside can be told from a file of its own.
    if (make_hard_link(game("one"), game("two"))) {
        EXPECT_EQ(platform::entry_status(game("one")).links, 2);
    }
}

}  // namespace
