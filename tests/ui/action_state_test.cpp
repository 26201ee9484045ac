// The action button's state rules against the rules the window once read from the button's text.
#include "ui/action_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

// The click rule as it was written over the label: a label naming a download or an update starts one.
bool text_click_starts_update(const QString& text)
{
    return text.contains(QLatin1String("DOWNLOAD")) || text.contains(QLatin1String("Update"));
}

// The play-card rule as it was written over the label.
bool text_cards_playable(const QString& text)
{
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("already updated")) || lower.contains(QLatin1String("play (offline)"));
}

// Whether the label read as the launcher being busy or in an error state (the log line's reason).
bool text_reads_busy(const QString& text)
{
    static const char* busy_words[] = {"update", "download", "error", "checking", "extracting"};
    const QString lower = text.toLower();
    return std::any_of(std::begin(busy_words), std::end(busy_words),
                       [&](const char* word) { return lower.contains(QLatin1String(word)); });
}

struct Row {
    ActionView view;
    const char* text;
    bool clickable;  // whether the window ever enables the button in this state
};

const Row kRows[] = {
    {{ActionState::Checking, {}, 0}, "Checking...", false},
    {{ActionState::DirectoryError, {}, 0}, "Directory Error", false},
    {{ActionState::LauncherOutdated, {}, 0}, "Update Launcher", false},
    {{ActionState::PlayOffline, {}, 0}, "Play (Offline)", true},
    {{ActionState::Unavailable, {}, 0}, "Error / Offline", false},
    {{ActionState::Download, {}, 0}, "DOWNLOAD GAME", true},
    {{ActionState::Update, "2.4.1", 0}, "Update to 2.4.1", true},
    {{ActionState::Current, {}, 0}, "Already Updated", false},
    {{ActionState::Downloading, {}, 37}, "Downloading 37%", false},
    {{ActionState::Extracting, {}, 0}, "Extracting...", false},
    {{ActionState::RetryUpdate, {}, 0}, "Retry Update", true},
};

}  // namespace

TEST(ActionState, EveryStateHasItsTextAndTheRulesAgreeWithTheTextRules)
{
    for (const ActionState state : ALL_ACTION_STATES) {
        const auto row = std::find_if(std::begin(kRows), std::end(kRows),
                                      [&](const Row& r) { return r.view.state == state; });
        ASSERT_NE(row, std::end(kRows)) << "a state without a row: " << static_cast<int>(state);
        const QString text = action_text(row->view);
        EXPECT_EQ(text, QString::fromUtf8(row->text));
        // A click reaches the rule only when the button is enabled.
        EXPECT_EQ(row->clickable && click_starts_update(state), row->clickable && text_click_starts_update(text))
            << row->text;
        EXPECT_EQ(cards_playable(state), text_cards_playable(text)) << row->text;
        // Every state that keeps the cards disabled read as busy, so the log's reason stays the same.
        if (!cards_playable(state)) {
            EXPECT_TRUE(text_reads_busy(text)) << row->text;
        }
    }
}

TEST(ActionState, AVersionNamedLikeAStateChangesNoRule)
{
    // The offered version is the publisher's text; over the label it could have passed for a state.
    for (const char* version : {"Already Updated", "Play (Offline)", "DOWNLOAD"}) {
        const ActionView view{ActionState::Update, QString::fromUtf8(version), 0};
        EXPECT_FALSE(cards_playable(view.state)) << version;
        EXPECT_TRUE(click_starts_update(view.state)) << version;
        EXPECT_EQ(action_text(view), QString("Update to %1").arg(QString::fromUtf8(version)));
    }
}
