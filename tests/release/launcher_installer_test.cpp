// The launcher_installers entries of a manifest and the choice between running an installer and opening the page.
#include "release/launcher_installer.h"

#include <gtest/gtest.h>

namespace {

// A SHA-256 digest in hex has 64 digits; lower case here, which is also the form expected back
// from the parser.
const std::string kDigest(64, 'a');

// Nests the entry as launcher_installers, then platform, then entry, the shape that
// launcher_installers_from reads. Indexing creates the missing inner object.
Manifest with_entry(const Manifest& entry, const std::string& platform = "windows-x64")
{
    Manifest manifest = Manifest::object();
    manifest["launcher_installers"][platform] = entry;
    return manifest;
}

// The usable baseline: tests change one part of it, so a refusal can be traced to that part.
Manifest good_entry()
{
    return Manifest{{"url", "https://downloads.example/vorlan-setup.exe"}, {"sha256", kDigest}, {"size", 1234}};
}

}  // namespace

TEST(LauncherInstallerEntry, OnlyHttpsAFullDigestAndABoundedSizeAreUsable)
{
    // One replaced field of the good entry, and whether the entry is still usable afterwards.
    struct Case {
        const char* label;
        const char* key;
        Manifest value;
        bool usable;
    };
    // A nullptr value stores a JSON null under the key; it does not remove the key. The size rows
    // sit on both sides of the limits: 0 and the maximum plus one are refused, the maximum itself
    // is accepted, and 1234.0 passes because it has no fraction.
    const std::vector<Case> cases = {
        {"as given", "size", 1234, true},
        {"upper-case digest", "sha256", std::string(64, 'A'), true},
        {"size as a whole float", "size", 1234.0, true},
        {"largest size", "size", release::MAX_LAUNCHER_INSTALLER_BYTES, true},
        {"plain http", "url", "http://downloads.example/vorlan-setup.exe", false},
        {"file link", "url", "file:///tmp/setup.exe", false},
        {"no host", "url", "https:///setup.exe", false},
        {"url as a number", "url", 5, false},
        {"short digest", "sha256", std::string(63, 'a'), false},
        {"digest not hex", "sha256", std::string(63, 'a') + "g", false},
        {"no digest", "sha256", nullptr, false},
        {"size zero", "size", 0, false},
        {"negative size", "size", -1, false},
        {"size past the bound", "size", release::MAX_LAUNCHER_INSTALLER_BYTES + 1, false},
        {"size as text", "size", "1234", false},
        {"no size", "size", nullptr, false},
    };
    for (const Case& c : cases) {
        Manifest entry = good_entry();
        entry[c.key] = c.value;
        QString problem;
        const auto installer = release::launcher_installer_entry("windows-x64", entry, problem);
        EXPECT_EQ(installer.has_value(), c.usable) << c.label << ": " << problem.toStdString();
        // A problem text and a result exclude each other: exactly one of them is present after a
        // call.
        EXPECT_EQ(problem.isEmpty(), c.usable) << c.label;
        if (installer) {
            // For the upper-case row this proves the digest is put into lower case, since 64 times
            // "A" must come back as 64 times "a".
            EXPECT_EQ(installer->sha256, QString::fromStdString(kDigest)) << c.label;
        }
    }
}

TEST(LauncherInstallerEntry, EveryPlatformIsJudgedOnItsOwn)
{
    Manifest manifest = with_entry(good_entry());
    // A plain string in place of an object. It must be reported under its own key without costing
    // the Windows entry its place in the usable list.
    manifest["launcher_installers"]["linux-x64"] = "https://downloads.example/setup";
    const release::LauncherInstallers found = release::launcher_installers_from(manifest);
    // Stops the test on a wrong count, because the lines below index the first element.
    ASSERT_EQ(found.usable.size(), 1u);
    EXPECT_EQ(found.usable[0].platform, "windows-x64");
    EXPECT_EQ(found.usable[0].size, 1234);
    EXPECT_EQ(found.problems, QStringList{"launcher_installers.linux-x64 is not an object"});

    // A manifest without the key is normal and reports nothing, whereas a key of the wrong type,
    // an array here, gives one problem for the whole section.
    EXPECT_TRUE(release::launcher_installers_from(Manifest::object()).problems.isEmpty());
    Manifest not_object = Manifest::object();
    not_object["launcher_installers"] = Manifest::array();
    EXPECT_EQ(release::launcher_installers_from(not_object).problems.size(), 1);
}

TEST(SelfUpdateInstaller, RunsOnlyFromAVerifiedManifestNamingThisPlatform)
{
    // The first row meets every condition and the others each break one: the signature, the
    // build's platform name, or a usable entry for that platform.
    struct Case {
        const char* label;
        Manifest manifest;
        bool verified;
        QString platform;
        bool runs;
    };
    // The same entry with plain http, which the parser refuses, so the choice has to cope with a
    // platform that is listed but has no usable installer.
    Manifest bad_entry = good_entry();
    bad_entry["url"] = "http://downloads.example/vorlan-setup.exe";
    const std::vector<Case> cases = {
        {"verified, entry for this platform", with_entry(good_entry()), true, "windows-x64", true},
        {"unsigned manifest", with_entry(good_entry()), false, "windows-x64", false},
        {"build that never updates itself", with_entry(good_entry()), true, "", false},
        {"entry for another platform only", with_entry(good_entry(), "windows-arm64"), true, "windows-x64", false},
        {"no entries", Manifest::object(), true, "windows-x64", false},
        {"unusable entry", with_entry(bad_entry), true, "windows-x64", false},
    };
    for (const Case& c : cases) {
        QString reason;
        // The manifest goes through the real parser first, so the choice is tested on what parsing
        // yields. The reason must be filled exactly when no installer is returned.
        const auto installer = release::self_update_installer(release::launcher_installers_from(c.manifest), c.verified, c.platform, reason);
        EXPECT_EQ(installer.has_value(), c.runs) << c.label;
        EXPECT_EQ(reason.isEmpty(), c.runs) << c.label << ": " << reason.toStdString();
    }
}
