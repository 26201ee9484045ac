// Tests of the extraction task: member order and progress, landing rules, methods, names, failures, removal.
#include "release/names.h"
#include "tasks/update_extract_worker.h"

#include "install/install_record.h"
#include "platform/platform.h"
#include "release/pieces.h"
#include "release/update_index.h"
#include "support/index_builder.h"
#include "support/task_recorder.h"
#include "support/test_env.h"
#include "support/zip_builder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <functional>
#include <string>

using namespace zip_fixture;

namespace {

// What one run emitted, as copied from the recorder. Here names holds the signals in order, errors
// the title and text pairs, and progress the percentages. The tests find steps holding "completed"
// after a good run and nothing after a failed one, so it leaves out "progress", "error" and
// "finished".
struct Outcome {
    QStringList names;
    std::vector<std::pair<QString, QString>> errors;
    std::vector<int> progress;
    QStringList steps;
};

// Gives each test a fresh temporary root with a game folder in it. A test writes an archive with
// put_zip, runs the task with extract, then judges the result by the signals, by tree and content
// on disk, and by the captured log.
class ExtractTest : public ::testing::Test {
protected:
    // The setup is here and not in a constructor because an ASSERT needs a void function. A fatal
    // failure here keeps the test body from running on a folder that does not exist.
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        game_ = QDir(root_.path()).filePath("game");
        ASSERT_TRUE(QDir().mkpath(game_));
        // The archive lies inside the folder it is extracted into. A tree() that lists only the
        // expected files therefore also proves that the task removed the archive.
        zip_ = QDir(game_).filePath("update.zip");
    }

    void put_zip(const QByteArray& bytes) { ASSERT_TRUE(write_bytes(zip_, bytes)); }

    // Runs the task on a pool of its own, like the window; `prepare` may connect or cancel first.
    Outcome extract(const std::function<void(UpdateExtractWorker&)>& prepare = {})
    {
        // The shared pointer keeps the task while the pool gets only a bare pointer, so the pool
        // must be done before this function returns. The pool is also declared last and so is
        // destroyed first.
        auto task = std::make_shared<UpdateExtractWorker>(zip_, game_);
        // The recorder is attached before prepare and before the start, so no signal can be
        // missed, not even from a task that ends at once.
        TaskRecorder recorder(task->signals);
        if (prepare)
            prepare(*task);
        QThreadPool pool;
        pool.start(task.get());
        // The finished signal is sent while the task is still running on its thread, so
        // waitForDone must follow it. This is an EXPECT because an ASSERT does not compile in a
        // function that returns a value.
        EXPECT_TRUE(recorder.wait_finished());
        pool.waitForDone();
        // The order must match the fields of Outcome. Both names and steps are string lists, so
        // swapping them would still compile.
        return {recorder.names(), recorder.errors(), recorder.progress_values(), recorder.steps()};
    }

    // Every path below the temporary root, relative, sorted; folders end with "/".
    QStringList tree() const
    {
        QStringList out;
        // Hidden and system entries are included so that a leftover temporary file shows up
        // whatever its name. Without the FollowSymlinks flag the iterator does not enter linked
        // folders, so their contents are not listed a second time.
        QDirIterator it(root_.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        const QDir base(root_.path());
        while (it.hasNext()) {
            const QString path = it.next();
            // A link to a folder gets no trailing slash, because isDir() alone looks through the
            // link and would make it seem a real folder.
            out << base.relativeFilePath(path) + (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink() ? "/" : "");
        }
        // The iterator promises no order. Sorting is by character code, so a folder comes straight
        // before its contents and the expected lists must be written that way: "game/",
        // "game/a.txt", "game/b.bin".
        out.sort();
        return out;
    }

    QByteArray content(const QString& relative) const
    {
        QFile f(QDir(game_).filePath(relative));
        // The marker keeps a file that is absent or cannot be opened apart from one that is empty.
        // Comparing it with the expected content then fails visibly.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    LogCapture log_;
    QTemporaryDir root_;
    QString game_;
    QString zip_;
};

TEST_F(ExtractTest, ProgressIsPerMemberWithTheQuotientFirst)
{
    struct Case {
        int members;
        std::vector<int> expected;
    };
    // Folder members count like files. Four members are one folder and three files and give 25,
    // 50, 75 and 100; with three, 1/3 and 2/3 are cut down to 33 and 66, not rounded to 67.
    for (const Case& c : {Case{4, {25, 50, 75, 100}}, Case{3, {33, 66, 100}}}) {
        std::vector<Member> members{folder("dir")};
        for (int i = 1; i < c.members; ++i)
            members.push_back(file(QString("dir/f%1.txt").arg(i), QByteArray::number(i)));
        put_zip(build_zip(members));
        const Outcome run = extract();
        EXPECT_EQ(run.progress, c.expected) << c.members;
        EXPECT_EQ(run.steps, QStringList{"completed"});
        // Skipping as many names as there are percentages leaves the tail. With four members the
        // run sends six signals, and the last two must be "completed" and "finished".
        EXPECT_EQ(run.names.mid(static_cast<int>(c.expected.size())), QStringList({"completed", "finished"}));
        EXPECT_FALSE(QFileInfo::exists(zip_));
    }

    std::vector<Member> hundred;
    // The members are empty, so a percentage that counted bytes would have nothing to count. It is
    // the number of members that moves the progress.
    for (int i = 0; i < 100; ++i)
        hundred.push_back(file(QString("m%1").arg(i), {}, Method::Stored));
    put_zip(build_zip(hundred));
    const Outcome run = extract();
    ASSERT_EQ(run.progress.size(), 100u);
    EXPECT_EQ(run.progress[28], 28);  // the 29th member: (29 / 100) * 100 is 28.999... in double
    EXPECT_EQ(run.progress.back(), 100);
}

TEST_F(ExtractTest, EmptyArchiveCompletesWithoutProgressAndIsRemoved)
{
    put_zip(build_zip({}));
    const Outcome run = extract();
    // With no members there is nothing to divide by and no percentage is sent. The list also shows
    // that this task, unlike the download task, sends no "started".
    EXPECT_EQ(run.names, QStringList({"completed", "finished"}));
    EXPECT_EQ(tree(), QStringList({"game/"}));
    EXPECT_TRUE(log_.text().contains("Removed zip file: " + zip_));
}

TEST_F(ExtractTest, EveryCompressionMethodAndWriterGivesTheSameContent)
{
    // The sentence has 21 characters, so this is 105,000 bytes that compress very well. The noise
    // beside it gives each method a second, quite different input.
    const QByteArray text = QByteArray("The quick brown fox. ").repeated(5000);
    const QByteArray random = noise(300000, 7);
    struct Case {
        const char* label;
        QByteArray archive;
    };
    const std::vector<Case> cases = {
        {"stored", build_zip({file("a.txt", text, Method::Stored), file("b.bin", random, Method::Stored)})},
        {"deflate", build_zip({file("a.txt", text, Method::Deflate), file("b.bin", random, Method::Deflate)})},
        {"bzip2", build_zip({file("a.txt", text, Method::Bzip2), file("b.bin", random, Method::Bzip2)})},
        {"lzma", build_zip({file("a.txt", text, Method::Lzma), file("b.bin", random, Method::Lzma)})},
        {"libarchive", build_zip_libarchive({file("a.txt", text, Method::Deflate), file("b.bin", random, Method::Stored)})},
        {"zip64", build_zip_libarchive({file("a.txt", text), file("b.bin", random)}, {true, std::nullopt})},
    };
    // Archives this small do not need Zip64 records, so the check makes sure the writer was really
    // made to add them. It looks at the last row, so the zip64 case must stay last.
    ASSERT_TRUE(cases.back().archive.contains(QByteArray("PK\x06\x06", 4))) << "the Zip64 end record is there";
    for (const Case& c : cases) {
        put_zip(c.archive);
        const Outcome run = extract();
        // The text after << is evaluated only when the check fails, which is when errors has a
        // first entry. That makes errors[0] valid here and in the similar lines below.
        EXPECT_TRUE(run.errors.empty()) << c.label << ": " << run.errors[0].second.toStdString();
        EXPECT_EQ(content("a.txt"), text) << c.label;
        EXPECT_EQ(content("b.bin"), random) << c.label;
        EXPECT_EQ(tree(), QStringList({"game/", "game/a.txt", "game/b.bin"})) << c.label;
        // Each case must write both files itself. Left in place, the files of the case before
        // would satisfy the content checks even if nothing had been extracted.
        QFile::remove(QDir(game_).filePath("a.txt"));
        QFile::remove(QDir(game_).filePath("b.bin"));
    }
}

TEST_F(ExtractTest, NamesDecodeAsCp437WithoutTheUtf8FlagEvenUnderTheCLocale)
{
    // The process locale stays "C"; the task must still see UTF-8 names.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // The locale belongs to the whole process, so the pool thread sees it too. The old name was
    // copied into a string first because a later setlocale call may overwrite the buffer the
    // pointer refers to.
    std::setlocale(LC_ALL, "C");
    Member cp437 = file("x", "cp437");
    cp437.name = QByteArray("caf\x82.txt");  // 0x82 is "é" in code page 437
    // Without this flag the bytes of the name are read as code page 437, so the file must appear
    // as "café.txt". Read as UTF-8, the single byte 0x82 would be invalid.
    cp437.utf8_flag = false;
    Member utf8 = file("\u00dcmlaut.txt", "utf8");
    put_zip(build_zip({cp437, utf8}));
    const Outcome run = extract();
    // The locale is put back before the checks, so their outcome cannot leave later tests in this
    // process under "C".
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(content("caf\u00e9.txt"), "cp437");
    EXPECT_EQ(content("\u00dcmlaut.txt"), "utf8");
}

TEST_F(ExtractTest, NoMemberNameLandsOutsideTheFolder)
{
    struct Case {
        QByteArray name;
        QString lands_at;
    };
    // Climbing parts are dropped and not resolved: "a/./b/../c.txt" becomes "a/b/c.txt", where
    // normal path rules would give "a/c.txt". A leading drive, or a leading server and share, goes
    // as well, and a name ends at its first NUL, so "/../../outside" is never looked at.
    const std::vector<Case> cases = {
        {"../evil.txt", "evil.txt"},
        {"../../../../../../tmp/evil2.txt", "tmp/evil2.txt"},
        {"/abs/x", "abs/x"},
        {"C:\\x", "x"},
        {"d:/y", "y"},
        {"\\\\server\\share\\unc.txt", "unc.txt"},
        {"//server/share/dir/unc2.txt", "dir/unc2.txt"},
        {"a/./b/../c.txt", "a/b/c.txt"},
        {"..\\..\\back.txt", "back.txt"},
        // Windows renames the device name NUL (see the next test).
        {QByteArray("nul.txt\0/../../outside", 23), platform::is_windows ? "_nul.txt" : "nul.txt"},
    };
    std::vector<Member> members;
    for (const Case& c : cases) {
        // The content is the stored name itself, so a file found at lands_at also tells which
        // member it came from. The name is then set as raw bytes, so that backslashes and the NUL
        // reach the archive unchanged.
        Member m = file("x", c.name);
        m.name = c.name;
        members.push_back(m);
    }
    put_zip(build_zip(members));
    const Outcome run = extract();
    ASSERT_TRUE(run.errors.empty()) << run.errors[0].second.toStdString();
    for (const Case& c : cases)
        EXPECT_EQ(content(c.lands_at), c.name) << c.lands_at.toStdString();
    // The walk starts at the temporary root, one level above the game folder, so a member that
    // climbed a single step would be listed here without the "game/" prefix.
    for (const QString& path : tree())
        EXPECT_TRUE(path.startsWith("game/")) << path.toStdString();
}

// On Windows, for real: device names and reserved characters are renamed on disk, in a game folder
// whose name is not ASCII. (Wine would even create some of these names; Windows would refuse them.)
TEST_F(ExtractTest, WindowsDeviceNamesAndReservedCharactersAreRenamedOnDisk)
{
    if (!platform::is_windows)
        GTEST_SKIP() << "Windows naming rules";
    // The new folder replaces the one from SetUp, so zip_ has to be built again from it. The first
    // folder stays behind empty, which is why the last loop also accepts "game/".
    game_ = QDir(root_.path()).filePath(QStringLiteral("Spiele Über"));
    ASSERT_TRUE(QDir().mkpath(game_));
    zip_ = QDir(game_).filePath("update.zip");
    struct Case {
        QString name;
        QString lands_at;
    };
    // A device name is recognised in either case and by the part before the dot, so "Com1.log"
    // becomes "_Com1.log" with its letters kept. Each of the seven reserved characters turns into
    // one underscore, and trailing dots are cut from folders and files alike.
    const std::vector<Case> cases = {
        {"bin/CON", "bin/_CON"},
        {"nul.txt", "_nul.txt"},
        {"Com1.log/LPT9", "_Com1.log/_LPT9"},
        {"a<b>c|d?e*f\"g:h.txt", "a_b_c_d_e_f_g_h.txt"},
        {"dir./x...", "dir/x"},
        {QStringLiteral("Über/Datei ß.txt"), QStringLiteral("Über/Datei ß.txt")},
    };
    std::vector<Member> members;
    for (const Case& c : cases)
        members.push_back(file(c.name, c.name.toUtf8()));
    put_zip(build_zip(members));
    const Outcome run = extract();
    ASSERT_TRUE(run.errors.empty()) << run.errors[0].second.toStdString();
    for (const Case& c : cases)
        EXPECT_EQ(content(c.lands_at), c.name.toUtf8()) << c.lands_at.toStdString();
    for (const QString& path : tree())
        EXPECT_TRUE(path == "game/" || path.startsWith(QStringLiteral("Spiele Über/"))) << path.toStdString();
}

// Checks the rules as a plain function, without archive or disk. The windows flag is an argument,
// so both sets of rules are tested on any system.
TEST(ExtractMemberComponents, LandingRules)
{
    struct Case {
        QString name;
        bool windows;
        QStringList expected;
    };
    // An empty list means that nothing usable is left of the name, as with "/", ".." or a bare
    // "C:". On Windows "..." joins them, since cutting its trailing dots leaves nothing. A device
    // name must match the whole part before the dot, so "console.txt" keeps its name although it
    // begins with "con".
    const std::vector<Case> cases = {
        {"dir/file.txt", false, {"dir", "file.txt"}},
        {"../../x", false, {"x"}},
        {"/", false, {}},
        {"..", false, {}},
        {"C:", false, {}},
        {"C:rel\\x", false, {"rel", "x"}},
        {"sub/C:/x", false, {"sub", "C:", "x"}},          // only a leading drive letter is special
        {"ab:c<d>e|f\"g?h*i", false, {"ab:c<d>e|f\"g?h*i"}}, // ordinary characters on POSIX
        {"ab:c<d>e|f\"g?h*i", true, {"ab_c_d_e_f_g_h_i"}},
        {"dir./x...", true, {"dir", "x"}},
        {"dir./x...", false, {"dir.", "x..."}},
        {"...", true, {}},
        {QString("keep") + QChar(0) + "/../drop", false, {"keep"}},
        {"\\\\?\\C:\\long\\x", false, {"long", "x"}},
        {"bin/CON", true, {"bin", "_CON"}},
        {"nul.txt", true, {"_nul.txt"}},
        {"com1.log/lpt9", true, {"_com1.log", "_lpt9"}},
        {"console.txt", true, {"console.txt"}},
        {"nul.txt", false, {"nul.txt"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(release::member_components(c.name, c.windows), c.expected) << c.name.toStdString();
}

TEST_F(ExtractTest, FoldersAreCreatedFilesReplacedOthersKept)
{
    write_text_file(QDir(game_).filePath("keep.txt"), "mine");
    write_text_file(QDir(game_).filePath("data/old.txt"), "old");
    // No folder members are given for data or deep/er/still, so the task must create missing
    // parents from the file's path. The member "empty" shows the other way: a folder is created
    // even if nothing goes into it.
    put_zip(build_zip({file("data/old.txt", "new"), file("deep/er/still/x.txt", "x"), folder("empty")}));
    const Outcome run = extract();
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(content("keep.txt"), "mine");
    EXPECT_EQ(content("data/old.txt"), "new");
    EXPECT_EQ(content("deep/er/still/x.txt"), "x");
    // The full listing also rules out extra files, such as a temporary one left from replacing
    // data/old.txt.
    EXPECT_EQ(tree(), QStringList({"game/", "game/data/", "game/data/old.txt", "game/deep/", "game/deep/er/",
                                   "game/deep/er/still/", "game/deep/er/still/x.txt", "game/empty/", "game/keep.txt"}));
}

TEST_F(ExtractTest, SymlinkMembersBecomeFilesHoldingTheLinkText)
{
    Member link = file("link", {});
    // A zip archive stores a link as a member whose data is the target path. That text must become
    // the content of an ordinary file.
    link.symlink_target = QByteArray("../../../etc/passwd");
    put_zip(build_zip_libarchive({link, file("after.txt", "after")}));
    const Outcome run = extract();
    EXPECT_TRUE(run.errors.empty());
    const QFileInfo info(QDir(game_).filePath("link"));
    // This check is needed beside isFile(), which follows links and is also true for a link to an
    // ordinary file.
    EXPECT_FALSE(info.isSymLink());
    EXPECT_TRUE(info.isFile());
    EXPECT_EQ(content("link"), "../../../etc/passwd");
    EXPECT_EQ(content("after.txt"), "after");
}

TEST_F(ExtractTest, OnlyARecordedExecuteBitMakesAFileExecutable)
{
    if (!execute_bits_supported())
        GTEST_SKIP() << "files have no execute bit on this system";
    Member exe = file("bin/game", "#!/bin/sh\n");
    // The mode is octal: 0100000 marks a regular file and 0755 gives its permissions. The members
    // differ in these bits, and dos.exe keeps the default to stand for an archive without them.
    exe.unix_mode = 0100755;
    Member plain = file("bin/data", "d");
    plain.unix_mode = 0100644;
    Member dos = file("bin/dos.exe", "MZ");  // no Unix mode recorded (made on Windows)
    Member all = file("bin/open", "#!/bin/sh\n");
    all.unix_mode = 0100777;
    put_zip(build_zip({exe, plain, dos, all}));
    EXPECT_TRUE(extract().errors.empty());
    const auto perms = [&](const char* name) { return QFile(QDir(game_).filePath(name)).permissions(); };
    EXPECT_TRUE(perms("bin/game") & QFileDevice::ExeOwner);
    EXPECT_FALSE(perms("bin/data") & QFileDevice::ExeOwner);
    EXPECT_FALSE(perms("bin/dos.exe") & QFileDevice::ExeOwner);
    EXPECT_TRUE(perms("bin/open") & QFileDevice::ExeOwner);
    // The recorded 0755 includes execute for others, yet it must not appear on disk. The mode only
    // decides whether the owner's bit is set and is not copied as a whole.
    EXPECT_FALSE(perms("bin/game") & QFileDevice::ExeOther) << "only the owner's bit is added";
}

// The failure rows: exact pair, the log line, what stays on disk.
TEST_F(ExtractTest, BadArchivesGiveTheExtractionErrorPair)
{
    const QByteArray good = build_zip({file("first.txt", "first"), file("second.txt", QByteArray("2").repeated(1000))});
    Member bad_crc = file("second.txt", QByteArray("2").repeated(1000));
    bad_crc.wrong_crc = true;
    struct Case {
        const char* label;
        QByteArray archive;
        QStringList left;  // what the game folder holds afterwards
    };
    // Cutting 30 bytes from the end takes away the record through which a reader finds the
    // members, so not even the intact first.txt lands. With a wrong checksum the archive itself is
    // readable, so first.txt is already in place when the second member fails.
    const std::vector<Case> cases = {
        {"not a zip", QByteArray("this is not an archive at all").repeated(40), {"game/"}},
        {"zero bytes", QByteArray(), {"game/"}},
        {"truncated", good.left(good.size() - 30), {"game/"}},
        {"crc mismatch", build_zip({file("first.txt", "first"), bad_crc}), {"game/", "game/first.txt"}},
    };
    for (const Case& c : cases) {
        QDir(game_).removeRecursively();
        QDir().mkpath(game_);
        // A capture for each case is needed because log_ covers the whole test and would still
        // hold the lines of earlier cases.
        LogCapture log;
        put_zip(c.archive);
        const Outcome run = extract();
        ASSERT_EQ(run.errors.size(), 1u) << c.label;
        EXPECT_EQ(run.errors[0].first, "Extraction Error") << c.label;
        const QString message = run.errors[0].second;
        EXPECT_TRUE(message.startsWith("Could not extract files: ")) << c.label;
        // There must be a reason after the fixed words. With an empty detail the log check below
        // would match any extraction error.
        EXPECT_GT(message.size(), QString("Could not extract files: ").size()) << c.label;
        const QString detail = message.mid(QString("Could not extract files: ").size());
        EXPECT_TRUE(log.text().contains("[ERROR   ] Error during extraction: " + detail)) << c.label;
        EXPECT_TRUE(log.text().contains("Removed zip file: " + zip_)) << c.label;
        EXPECT_EQ(run.names.last(), "finished") << c.label;
        // A failed run still ends with "finished" but never reports "completed", so a listener can
        // tell the two apart.
        EXPECT_TRUE(run.steps.isEmpty()) << c.label;
        EXPECT_EQ(tree(), c.left) << c.label;
    }
}

TEST_F(ExtractTest, AMissingArchiveIsAnExtractionErrorWithNothingToRemove)
{
    // No put_zip comes first, so the archive does not exist. The clean-up must then stay silent:
    // it has neither removed a file nor failed to.
    const Outcome run = extract();
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0].first, "Extraction Error");
    EXPECT_TRUE(run.errors[0].second.startsWith("Could not extract files: "));
    EXPECT_TRUE(log_.text().contains("Error during extraction: "));
    EXPECT_FALSE(log_.text().contains("Removed zip file"));
    EXPECT_FALSE(log_.text().contains("Could not remove zip file"));
}

TEST_F(ExtractTest, AFailedMemberNeverLeavesAHalfFileAndKeepsTheOldOne)
{
    write_text_file(QDir(game_).filePath("data.bin"), "old contents");
    Member broken = file("data.bin", noise(200000, 3), Method::Deflate);
    // The data decodes without trouble and the checksum can only be judged after the last byte.
    // All 200,000 bytes have been produced by then, so they must not have gone into data.bin
    // itself.
    broken.wrong_crc = true;
    put_zip(build_zip({broken}));
    const Outcome run = extract();
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0].first, "Extraction Error");
    EXPECT_EQ(content("data.bin"), "old contents");
    EXPECT_EQ(tree(), QStringList({"game/", "game/data.bin"}));
}

TEST_F(ExtractTest, FileSystemFailuresGiveTheExtractionErrorPair)
{
    // A member under a name that an existing file already takes as a folder cannot be created.
    write_text_file(QDir(game_).filePath("taken"), "a file");
    // The order matters: ok.txt lands before the second member needs "taken" as a folder, so the
    // listing shows that earlier members stay and that the file in the way is untouched.
    put_zip(build_zip({file("ok.txt", "ok"), file("taken/inner.txt", "x")}));
    Outcome run = extract();
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0].first, "Extraction Error");
    EXPECT_TRUE(run.errors[0].second.startsWith("Could not extract files: "));
    EXPECT_TRUE(log_.text().contains("Error during extraction: "));
    EXPECT_EQ(tree(), QStringList({"game/", "game/ok.txt", "game/taken"}));

    // A folder without write access (only where locks hold: not for root, not on Windows folders).
    if (!permission_locks_ignored()) {
        // The locked folder lies beside the game folder. The archive stays in a writable place, so
        // its removal can still be checked after the extraction has failed.
        const QString locked = QDir(root_.path()).filePath("locked");
        QDir().mkpath(locked);
        put_zip(build_zip({file("x.txt", "x")}));
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // The helper extract() always targets game_, so the task is set up by hand here with the
        // locked folder as its destination.
        auto task = std::make_shared<UpdateExtractWorker>(zip_, locked);
        TaskRecorder recorder(task->signals);
        QThreadPool pool;
        pool.start(task.get());
        ASSERT_TRUE(recorder.wait_finished());
        // Write access returns before the checks on the result, any of which may end the test
        // early.
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ASSERT_EQ(recorder.errors().size(), 1u);
        EXPECT_EQ(recorder.errors()[0].first, "Extraction Error");
        EXPECT_FALSE(QFileInfo::exists(zip_));
        EXPECT_TRUE(QDir(locked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
}

TEST_F(ExtractTest, UndecodableMembersGiveTheUnexpectedErrorPair)
{
    // Only the flag in the header claims encryption here; the "real encryption" case below has
    // data that is truly encrypted. The task must refuse both.
    Member flagged = file("secret.txt", "hidden");
    flagged.encrypted_flag = true;
    Member unknown_method = file("odd.bin", "odd", Method::Stored);
    unknown_method.method_id = 97;  // WavPack
    // The bytes are damaged inside the compressed stream, so it is the decoder that gives up. That
    // leads to the "Unexpected Error" pair, whereas a wrong checksum over readable data gives
    // "Extraction Error".
    Member corrupt = file("corrupt.bin", QByteArray("abcdefgh").repeated(20000), Method::Deflate);
    corrupt.corrupt_data = true;
    Member corrupt_lzma = file("corrupt.lzma", QByteArray("abcdefgh").repeated(20000), Method::Lzma);
    corrupt_lzma.corrupt_data = true;
    Member password = file("locked.txt", "locked by a password");

    struct Case {
        const char* label;
        QByteArray archive;
        QStringList left;
    };
    const QStringList before = {"game/", "game/before.txt"};
    const std::vector<Case> cases = {
        {"encrypted flag", build_zip({file("before.txt", "b"), flagged}), before},
        // libarchive's writer encrypts every file member, the first one included.
        {"real encryption", build_zip_libarchive({password}, {false, QByteArray("pw")}), {"game/"}},
        {"unsupported method", build_zip({file("before.txt", "b"), unknown_method}), before},
        {"xz member", build_zip({file("before.txt", "b"), file("x.xz", "xz data", Method::Xz)}), before},
        {"corrupt deflate", build_zip({file("before.txt", "b"), corrupt}), before},
        {"corrupt lzma", build_zip({file("before.txt", "b"), corrupt_lzma}), before},
    };
    for (const Case& c : cases) {
        QDir(game_).removeRecursively();
        QDir().mkpath(game_);
        LogCapture log;
        put_zip(c.archive);
        const Outcome run = extract();
        ASSERT_EQ(run.errors.size(), 1u) << c.label;
        EXPECT_EQ(run.errors[0].first, "Unexpected Error") << c.label;
        EXPECT_FALSE(run.errors[0].second.isEmpty()) << c.label;
        EXPECT_TRUE(log.text().contains("[CRITICAL] Unexpected error during extraction: ")) << c.label;
        EXPECT_TRUE(log.text().contains(run.errors[0].second)) << c.label;
        EXPECT_EQ(run.names.last(), "finished") << c.label;
        // Members before the failure stay; the failed one leaves nothing; the archive is gone.
        EXPECT_EQ(tree(), c.left) << c.label << " " << run.errors[0].second.toStdString();
    }
}

// Several readers decode at once, yet what lands is what one reader would leave: members land in
// archive order, the first failure in that order is the one reported, and nothing after it lands,
// even where another reader had written it already.
TEST_F(ExtractTest, MembersDecodedAtOnceLandAsInArchiveOrder)
{
    // A large member keeps one reader busy while the others run ahead through the small ones.
    const QByteArray large = noise(6 << 20, 11);
    Member large_damaged = file("large.bin", large, Method::Deflate);
    large_damaged.wrong_crc = true;
    Member small_damaged = file("small.txt", "small", Method::Stored);
    small_damaged.wrong_crc = true;
    std::vector<Member> after;
    for (int i = 0; i < 40; ++i)
        after.push_back(file(QString("after/f%1.txt").arg(i), QByteArray::number(i)));
    // The list is taken by value so that the 40 small files can be added to it. They follow the
    // case's own members, so whatever they leave behind shows how far the run went past a failure.
    const auto archive = [&](std::vector<Member> members) {
        members.insert(members.end(), after.begin(), after.end());
        return build_zip(members);
    };
    struct Case {
        const char* label;
        QByteArray archive;
        QString failing;   // the member named in the error, "" when the run completes
        QStringList left;  // what the game folder holds afterwards (the "after" folder not listed)
    };
    // In the last case the short "later" is decoded long before the large member of the same name.
    // Landing in order of completion would leave the large content, while archive order leaves
    // "later".
    const std::vector<Case> cases = {
        {"a large member fails while the small ones after it are read",
         archive({file("first.txt", "1"), large_damaged}), "large.bin", {"game/", "game/first.txt"}},
        {"a small member fails while a large one before it is read",
         archive({file("first.txt", "1"), file("large.bin", large), small_damaged}), "small.txt",
         {"game/", "game/first.txt", "game/large.bin"}},
        {"of two members under one name the later one stays",
         archive({file("same.bin", large), file("same.bin", "later")}), "", {}},
    };
    for (const Case& c : cases) {
        QDir(game_).removeRecursively();
        QDir().mkpath(game_);
        put_zip(c.archive);
        const Outcome run = extract();
        QStringList left;
        for (const QString& path : tree()) {
            EXPECT_FALSE(path.contains(".part")) << c.label << ": " << path.toStdString();
            // The entry "game/after/" itself is skipped as well, so a folder that was created
            // ahead of the failure does not count. That no file landed in it is checked separately
            // through f0.txt, the first member behind the failure.
            if (!path.startsWith("game/after/"))
                left << path;
        }
        if (c.failing.isEmpty()) {
            EXPECT_TRUE(run.errors.empty()) << c.label;
            EXPECT_EQ(content("same.bin"), "later") << c.label;
            EXPECT_EQ(run.progress.back(), 100) << c.label;
            continue;
        }
        ASSERT_EQ(run.errors.size(), 1u) << c.label;
        EXPECT_EQ(run.errors[0].first, "Extraction Error") << c.label;
        // The quotes tie the message to one member. Where small.txt is damaged behind large.bin,
        // its failure may be known first, but it may only be reported once large.bin is in place.
        EXPECT_TRUE(run.errors[0].second.contains("'" + c.failing + "'")) << c.label << ": " << run.errors[0].second.toStdString();
        EXPECT_EQ(left, c.left) << c.label;
        EXPECT_FALSE(QFileInfo::exists(QDir(game_).filePath("after/f0.txt"))) << c.label;
        if (c.left.contains("game/large.bin")) {
            EXPECT_EQ(content("large.bin"), large) << c.label;
        }
        // One percentage per member put in place, in order.
        EXPECT_EQ(static_cast<int>(run.progress.size()), c.left.size() - 1) << c.label;
        EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end())) << c.label;
    }
}

TEST_F(ExtractTest, CancelBeforeTheFirstMemberExtractsNothing)
{
    put_zip(build_zip({file("a.txt", "a"), file("b.txt", "b")}));
    // The helper calls this before it starts the pool, so the request is already there when the
    // task begins and there is no race with the first member.
    const Outcome run = extract([](UpdateExtractWorker& task) { task.cancel(); });
    EXPECT_EQ(run.names, QStringList({"error", "finished"}));
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0], std::make_pair(QString("Cancelled"), QString("Extraction cancelled by user.")));
    EXPECT_EQ(tree(), QStringList({"game/"}));
    EXPECT_TRUE(log_.text().contains("[WARNING ] Update extraction cancel requested."));
    EXPECT_TRUE(log_.text().contains("Removed zip file: " + zip_));
}

TEST_F(ExtractTest, CancelBetweenMembersStopsBeforeTheNextOne)
{
    put_zip(build_zip({file("a.txt", "a"), file("b.txt", "b"), file("c.txt", "c")}));
    // The lambda is connected without a context object, so Qt calls it directly in the thread that
    // sends the signal. Queued to another thread, the cancel could come after further members had
    // landed.
    const Outcome run = extract([](UpdateExtractWorker& task) {
        // Direct: runs on the pool thread right after the first member, before the second.
        QObject::connect(task.signals, &ExtractionSignals::progress, [&task](int) { task.cancel(); });
    });
    EXPECT_EQ(run.names, QStringList({"progress", "error", "finished"}));
    EXPECT_EQ(run.errors[0].first, "Cancelled");
    // Members that were read ahead must leave no trace either: neither b.txt and c.txt nor
    // temporary files for them may remain.
    EXPECT_EQ(tree(), QStringList({"game/", "game/a.txt"}));
}

}  // namespace

namespace {

TEST_F(ExtractTest, LinksAlreadyInTheGameFolderAreNeverFollowed)
{
    if (!file_system_links_supported())
        GTEST_SKIP() << "this system makes no file-system links here";
    // The link target lies under the temporary root but beside the game folder, so tree() covers
    // it and a file written through a link would be listed.
    const QString outside = QDir(root_.path()).filePath("outside");
    struct Case {
        const char* label;
        const char* link;         // below the game folder, pointing at `outside` (or a file in it)
        const char* link_target;  // below `outside`, "" for the folder itself
        Member member;
        const char* error;        // a word of the error, "" when the member must land
        QStringList outside_after;
    };
    // The position of the link decides the outcome. As a parent folder of the member it stops the
    // run, at any depth and for folder members too; in the place of the file itself it is simply
    // replaced.
    const std::vector<Case> cases = {
        {"a linked folder", "data", "", file("data/evil.txt", "x"), "is a link", {"outside/", "outside/mine.txt"}},
        {"a linked folder deeper down", "a/b", "", file("a/b/c/evil.txt", "x"), "is a link", {"outside/", "outside/mine.txt"}},
        {"a folder member on a link", "data", "", folder("data/sub"), "is a link", {"outside/", "outside/mine.txt"}},
        // A link in the member's own place is replaced by the member; its target stays as it was.
        {"a linked file", "mine.txt", "mine.txt", file("mine.txt", "new"), "", {"outside/", "outside/mine.txt"}},
    };
    for (const Case& c : cases) {
        QDir(game_).removeRecursively();
        QDir(outside).removeRecursively();
        QDir().mkpath(game_);
        write_text_file(QDir(outside).filePath("mine.txt"), "mine");
        const QString link = QDir(game_).filePath(c.link);
        // Only the parents of the link are created, since the link needs its own name free. For
        // "a/b" that is the folder "a"; for the others it is the game folder, which is there
        // already.
        QDir().mkpath(QFileInfo(link).path());
        ASSERT_TRUE(QFile::link(QDir(outside).filePath(c.link_target), link)) << c.label;
        put_zip(build_zip({c.member}));
        const Outcome run = extract();
        if (*c.error == '\0') {
            EXPECT_TRUE(run.errors.empty()) << c.label;
            EXPECT_FALSE(QFileInfo(link).isSymLink()) << c.label;
            EXPECT_EQ(content(c.link), c.member.data) << c.label;
        } else {
            ASSERT_EQ(run.errors.size(), 1u) << c.label;
            EXPECT_EQ(run.errors[0].first, "Extraction Error") << c.label;
            EXPECT_TRUE(run.errors[0].second.contains(c.error)) << c.label << ": " << run.errors[0].second.toStdString();
            // A refused run must also leave the link as it was, not swap it for a real folder.
            EXPECT_TRUE(QFileInfo(link).isSymLink()) << c.label;
        }
        QStringList outside_tree;
        for (const QString& entry : tree())
            if (entry.startsWith("outside"))
                outside_tree << entry;
        EXPECT_EQ(outside_tree, c.outside_after) << c.label;
        // The listing compares names only, so the content is read as well. A write through the
        // linked file would keep the same names but change "mine" to "new".
        EXPECT_EQ(read_text_file(QDir(outside).filePath("mine.txt")), "mine") << c.label;
    }
}

TEST_F(ExtractTest, NamesUpToTheFileSystemLimitExtractAndLeaveNoTemporaryFile)
{
    struct Case {
        QString name;
        const char* error;  // a word of the error, "" when the member must land
    };
    // The usual limit is 255 for one name, not for the whole path, as the case below "sub/" shows.
    // A name of 255 leaves no room for a suffix, so a temporary name made by adding to the full
    // name would fail where the final name is still allowed.
    const std::vector<Case> cases = {
        {QString(200, 'a'), ""},
        {QString(249, 'b'), ""},
        {QString(255, 'c'), ""},
        {"sub/" + QString(255, 'd'), ""},
        {QString(251, 'e') + ".exe", ""},
        // One past the limit fails in the system's words: Windows says the name is invalid, Wine
        // that the file is not found; the launcher's own frame stays.
        {QString(256, 'f'), platform::is_windows ? "Could not extract files: Cannot replace" : "File name too long"},
    };
    for (const Case& c : cases) {
        QDir(game_).removeRecursively();
        QDir().mkpath(game_);
        put_zip(build_zip({file(c.name, "long")}));
        const Outcome run = extract();
        if (*c.error == '\0') {
            EXPECT_TRUE(run.errors.empty()) << c.name.size() << ": " << (run.errors.empty() ? "" : run.errors[0].second.toStdString());
            EXPECT_EQ(content(c.name), "long") << c.name.size();
        } else {
            ASSERT_EQ(run.errors.size(), 1u) << c.name.size();
            EXPECT_TRUE(run.errors[0].second.contains(c.error)) << run.errors[0].second.toStdString();
        }
        // This runs after the failing case too: with 256 characters the last step fails, and the
        // temporary file must still be gone.
        for (const QString& path : tree())
            EXPECT_FALSE(path.contains(".part")) << path.toStdString();
    }
}

TEST_F(ExtractTest, AMemberWithoutAUsableNameIsNamedByItsBytes)
{
    struct Case {
        QByteArray stored;
        bool utf8_flag;
        QString shown;
    };
    // In the first two rows the flag promises UTF-8 but the bytes break it: 0xFF and 0xFE never
    // occur in it, and 0xC3 needs a continuation byte, which "(" is not. Only those bytes are
    // shown as hex. The last two rows decode well but leave no path component.
    const std::vector<Case> cases = {
        {"bad\xff\xfename.txt", true, "bad\\xFF\\xFEname.txt"},
        {"dir/\xc3(x", true, "dir/\\xC3(x"},
        {".", false, "."},
        {"../..", false, "../.."},
    };
    for (const Case& c : cases) {
        Member m = file("x", "x");
        m.name = c.stored;
        m.utf8_flag = c.utf8_flag;
        put_zip(build_zip({file("first.txt", "first"), m}));
        const Outcome run = extract();
        ASSERT_EQ(run.errors.size(), 1u) << c.shown.toStdString();
        EXPECT_EQ(run.errors[0].second,
                  QString("Could not extract files: Member '%1' has no usable file name").arg(c.shown));
    }
}

}  // namespace

// --- Members read at the ranges of the release's index ---------------------------------------------

namespace {

// The pieces `content` is cut into and its raw deflate written piece by piece, as the publisher
// writes a large member. The pieces' archive offsets are left relative to the data's start.
release::PieceList cut_into_pieces(const QByteArray& content, QByteArray& compressed)
{
    release::PieceEncoder encoder;
    release::PieceList list;
    compressed.clear();
    qint64 at = 0;
    while (at < content.size()) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(content.constData() + at);
        const qint64 size = static_cast<qint64>(release::PieceCutter::cut(bytes, static_cast<std::size_t>(content.size() - at)));
        const qint64 before = compressed.size();
        EXPECT_TRUE(encoder.encode(content.constData() + at, static_cast<std::size_t>(size), at + size == content.size(), compressed));
        release::Piece piece;
        piece.offset = at;
        piece.size = size;
        piece.archive_offset = before;
        piece.archive_size = compressed.size() - before;
        piece.sha256 = QCryptographicHash::hash(content.mid(static_cast<int>(at), static_cast<int>(size)), QCryptographicHash::Sha256);
        list.pieces.push_back(piece);
        at += size;
    }
    return list;
}

Member pieced_file(const QString& name, const QByteArray& content)
{
    Member m = file(name, content, Method::Deflate);
    QByteArray compressed;
    cut_into_pieces(content, compressed);
    m.raw_compressed = compressed;
    return m;
}

// An archive with its index (every file member named but `unnamed`) and the piece lists of the
// members written as pieces.
struct IndexedRelease {
    QByteArray zip;
    release::UpdateIndex index;
    QMap<QString, QByteArray> lists;

    release::IndexMember& member(const QString& path)
    {
        return *std::find_if(index.members.begin(), index.members.end(),
                             [&](const release::IndexMember& m) { return m.path == path; });
    }
};

IndexedRelease indexed_release(const QByteArray& zip, const std::vector<Member>& members, const QStringList& unnamed = {})
{
    IndexedRelease release{zip, index_of(zip, members), {}};
    for (const Member& m : members) {
        if (!m.raw_compressed)
            continue;
        QByteArray compressed;
        release::PieceList list = cut_into_pieces(m.data, compressed);
        release::IndexMember& indexed = release.member(QString::fromUtf8(m.name));
        list.data_offset = indexed.offset + 30 + m.name.size();
        const QByteArray body = release::serialize_piece_list(list);
        indexed.pieces_sha256 = sha256_hex(body);
        indexed.pieces_bytes = body.size();
        release.lists.insert(indexed.pieces_sha256, body);
    }
    auto& listed = release.index.members;
    listed.erase(std::remove_if(listed.begin(), listed.end(), [&](const release::IndexMember& m) { return unnamed.contains(m.path); }),
                 listed.end());
    return release;
}

// A text of `size` bytes that deflate shrinks but not to nothing.
QByteArray words(int size, std::uint32_t seed)
{
    const QByteArray random = noise(static_cast<std::size_t>(size), seed);
    QByteArray text(size, ' ');
    for (int i = 0; i < size; ++i)
        text[i] = "abcdefgh \n"[static_cast<unsigned char>(random[i]) % 10];
    return text;
}

}  // namespace

class IndexedExtractTest : public ExtractTest {
protected:
    Outcome extract_indexed(const IndexedRelease& release)
    {
        put_zip(release.zip);
        return extract([&](UpdateExtractWorker& task) {
            task.record_installed(release::serialize_update_index(release.index));
            task.use_piece_lists(release.lists);
        });
    }
};

// Which members are read at their ranges shows in a CRC made wrong: the index's SHA-256 judges a
// member read at its range (the CRC is not looked at), libarchive refuses it.
TEST_F(IndexedExtractTest, DeflatedMembersTheIndexNamesAreReadAtTheirRangesTheRestByLibarchive)
{
    const QByteArray large = words(600 << 10, 1) + noise(300 << 10, 2);  // several pieces, text and noise
    struct Case {
        const char* label;
        Member member;
        bool named;
        bool at_range;
    };
    const std::vector<Case> cases = {
        {"a member with pieces", pieced_file("data/pack.bin", large), true, true},
        {"a small deflated member", file("data/small.txt", words(70000, 3)), true, true},
        {"an empty deflated member", file("data/empty.txt", {}), true, true},
        {"a stored member", file("data/stored.bin", noise(5000, 4), Method::Stored), true, false},
        {"a member the index does not name", file("data/unnamed.txt", words(5000, 5)), false, false},
        {"a deflated member too large to decode whole, without pieces", file("data/big.bin", noise(5 << 20, 6)), true, false},
    };
    for (const Case& c : cases) {
        QDir(game_).removeRecursively();
        QDir().mkpath(game_);
        Member damaged = c.member;
        damaged.wrong_crc = true;
        const std::vector<Member> members{folder("data"), folder("empty"), damaged, file("after.txt", "after")};
        const Outcome run =
            extract_indexed(indexed_release(build_zip(members), members, c.named ? QStringList() : QStringList{QString(c.member.name)}));
        if (c.at_range) {
            ASSERT_TRUE(run.errors.empty()) << c.label << ": " << run.errors[0].second.toStdString();
            EXPECT_EQ(content(QString(c.member.name)), c.member.data) << c.label;
            EXPECT_EQ(content("after.txt"), "after") << c.label;
            EXPECT_TRUE(QFileInfo(QDir(game_).filePath("empty")).isDir()) << c.label;
            EXPECT_EQ(run.progress, std::vector<int>({25, 50, 75, 100})) << c.label;
            EXPECT_TRUE(InstallRecord(game_).has_index()) << c.label;
        } else {
            ASSERT_EQ(run.errors.size(), 1u) << c.label;
            EXPECT_TRUE(run.errors[0].second.contains("CRC")) << c.label << ": " << run.errors[0].second.toStdString();
            EXPECT_FALSE(QFileInfo::exists(QDir(game_).filePath(QString(c.member.name)))) << c.label;
        }
    }
}

// The libarchive writer puts sizes in a descriptor after each deflated member; links, folders and
// modes still come from the archive.
TEST_F(IndexedExtractTest, AnArchiveWithDataDescriptorsLandsWholeWithItsModesAndLinks)
{
    if (!execute_bits_supported())
        GTEST_SKIP() << "files have no execute bit on this system";
    Member game = file("bin/game", words(90000, 7));
    game.unix_mode = 0100755;
    Member link = file("bin/current", {});
    link.symlink_target = QByteArray("game");
    const std::vector<Member> members{folder("bin"), game, link, file("readme.txt", "read me"),
                                      file("data/level.bin", noise(40000, 8), Method::Stored), folder("saves")};
    const QByteArray zip = build_zip_libarchive(members);
    ASSERT_TRUE(zip.contains(QByteArray("PK\x07\x08", 4))) << "the members carry data descriptors";
    IndexedRelease release = indexed_release(zip, members);
    release.member("bin/current").sha256 = sha256_hex("game");

    const Outcome run = extract_indexed(release);
    ASSERT_TRUE(run.errors.empty()) << run.errors[0].second.toStdString();
    EXPECT_EQ(content("bin/game"), game.data);
    EXPECT_TRUE(QFile(QDir(game_).filePath("bin/game")).permissions() & QFileDevice::ExeOwner);
    EXPECT_FALSE(QFile(QDir(game_).filePath("readme.txt")).permissions() & QFileDevice::ExeOwner);
    EXPECT_EQ(content("bin/current"), "game");
    EXPECT_EQ(content("data/level.bin"), members[4].data);
    EXPECT_TRUE(QFileInfo(QDir(game_).filePath("saves")).isDir());
    EXPECT_EQ(InstallRecord(game_).index(), release::serialize_update_index(release.index));

    // The same archive, the index's checksum of the deflated game wrong: read at its range, it is refused.
    QDir(game_).removeRecursively();
    QDir().mkpath(game_);
    release.member("bin/game").sha256 = sha256_hex("another game");
    const Outcome refused = extract_indexed(release);
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_TRUE(refused.errors[0].second.startsWith("Could not extract files: Member 'bin/game' does not match the update index"))
        << refused.errors[0].second.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(game_).filePath("bin/game")));
}

// A member's bytes that do not decode, or an index that misplaces them: an extraction error or the
// member read by libarchive, never a wrong file, never a half one, never a record of the files.
TEST_F(IndexedExtractTest, DamageOrAWrongRangeIsAnErrorOrLibarchivesReadNeverAWrongFile)
{
    const QByteArray large = noise(400 << 10, 9) + words(400 << 10, 10);
    const QByteArray small = words(50000, 11);
    const std::vector<Member> members{pieced_file("pack.bin", large), file("small.txt", small), file("last.txt", words(3000, 12))};
    const QByteArray zip = build_zip(members);

    Member damaged_pack = members[0];
    QByteArray compressed;
    const release::PieceList pieces = cut_into_pieces(large, compressed);
    ASSERT_GE(pieces.pieces.size(), 3u);
    QByteArray damaged_bytes = *damaged_pack.raw_compressed;
    for (qint64 i = 0; i < 64; ++i) {
        const int at = static_cast<int>(pieces.pieces[1].archive_offset + 100 + i);
        damaged_bytes[at] = static_cast<char>(damaged_bytes.at(at) ^ 0x55);
    }
    damaged_pack.raw_compressed = damaged_bytes;
    const std::vector<Member> with_damage{damaged_pack, members[1], members[2]};

    struct Case {
        const char* label;
        IndexedRelease release;
        std::function<void(IndexedRelease&)> change;
        QString error;  // the start of the error's detail; "" when the run completes
    };
    const std::vector<Case> cases = {
        {"a damaged piece", indexed_release(build_zip(with_damage), with_damage), {}, "Piece 2 of member 'pack.bin' "},
        {"a range that starts one byte late (no header there)", indexed_release(zip, members),
         [](IndexedRelease& r) { r.member("small.txt").offset += 1; r.member("small.txt").length -= 1; }, ""},
        {"a range that runs past the member's data", indexed_release(zip, members),
         [](IndexedRelease& r) { r.member("last.txt").length += 10; }, ""},
        {"a range cut short", indexed_release(zip, members),
         [](IndexedRelease& r) { r.member("small.txt").length -= 200; }, "Member 'small.txt' does not decode"},
        {"a piece list that does not fit the member's range (the member is decoded whole)", indexed_release(zip, members),
         [](IndexedRelease& r) {
             release::IndexMember& pack = r.member("pack.bin");
             QByteArray body = r.lists.take(pack.pieces_sha256);
             body[16] = static_cast<char>(body.at(16) + 1);  // the data offset
             pack.pieces_sha256 = sha256_hex(body);
             r.lists.insert(pack.pieces_sha256, body);
         }, ""},
        {"content other than the index's", indexed_release(zip, members),
         [](IndexedRelease& r) { r.member("small.txt").sha256 = sha256_hex("other"); },
         "Member 'small.txt' does not match the update index"},
    };
    for (Case c : cases) {
        QDir(game_).removeRecursively();
        QDir().mkpath(game_);
        write_text_file(QDir(game_).filePath("pack.bin"), "old pack");
        if (c.change) {
            c.change(c.release);
            c.release.index.archive_sha256 = sha256_hex(c.release.zip);
        }
        const Outcome run = extract_indexed(c.release);
        if (c.error.isEmpty()) {
            ASSERT_TRUE(run.errors.empty()) << c.label << ": " << run.errors[0].second.toStdString();
            EXPECT_EQ(content("pack.bin"), large) << c.label;
            EXPECT_EQ(content("small.txt"), small) << c.label;
            EXPECT_EQ(content("last.txt"), members[2].data) << c.label;
            continue;
        }
        ASSERT_EQ(run.errors.size(), 1u) << c.label;
        EXPECT_EQ(run.errors[0].first, "Extraction Error") << c.label;
        EXPECT_TRUE(run.errors[0].second.startsWith("Could not extract files: " + c.error))
            << c.label << ": " << run.errors[0].second.toStdString();
        EXPECT_TRUE(log_.text().contains("Error during extraction: " + c.error)) << c.label;
        // Nothing of the failed member and after it, the old file kept; no record that counts the files.
        EXPECT_EQ(tree(), QStringList({"game/", "game/pack.bin"})) << c.label;
        EXPECT_EQ(content("pack.bin"), c.error.contains("'pack.bin'") ? QByteArray("old pack") : large) << c.label;
        EXPECT_FALSE(InstallRecord(game_).has_index()) << c.label;
    }
}
