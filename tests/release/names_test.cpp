// The names Windows refuses: one rule for where members land and for the publisher's check of the download's name.
#include "release/names.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowsNames, ReservedCharactersAndDeviceNamesAreRefused)
{
    const struct {
        QString name;
        bool refused;
    } cases[] = {
        {"vorlan-2.0.zip", false},
        {"vorlan-2.0.zip?token=abc", true},
        {"a:b.zip", true},
        {"a<b>.zip", true},
        {"a|b.zip", true},
        {"a\"b.zip", true},
        {"a*.zip", true},
        {"nul", true},
        {"CON.zip", true},
        {"Com1.tar.gz", true},
        {"lpt9", true},
        {"com0.zip", false},
        {"lpt10.zip", false},
        {"console.zip", false},
        {"aux-data.zip", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(release::windows_refuses_name(c.name), c.refused) << c.name.toStdString();
}

// What the check refuses as a download's name is what the extraction renames as a member (trailing
// dots aside, which Windows drops from a name rather than refusing it).
TEST(WindowsNames, TheCheckRefusesWhatTheExtractionRenames)
{
    for (const QString name : {"vorlan-2.0.zip", "v.zip?x=1", "nul.zip", "con", "a:b", "console.zip", "com0"}) {
        const bool renamed = release::member_components(name, true) != QStringList{name};
        EXPECT_EQ(release::windows_refuses_name(name), renamed) << name.toStdString();
    }
}

}  // namespace
