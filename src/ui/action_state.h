// The action button's states: the window keeps one, the button's text is rendered from it, and the
// click and the play cards follow it.
#pragma once

#include <QString>

enum class ActionState {
    Checking,          // a check (or a folder's validation) is under way
    DirectoryError,    // the game folder cannot be used; only Change leads on
    LauncherOutdated,  // the manifest names another launcher version: nothing goes on until it is updated
    PlayOffline,       // no release known, one installed: its cards may be played
    Unavailable,       // no release known, none installed
    Download,          // a release known, none installed
    Update,            // a release known, another one installed
    Current,           // the installed release is the one the manifest names
    Downloading,       // the archive downloads
    Extracting,        // the archive unpacks
    RetryUpdate,       // the last update failed
};

// Every state, for tables that go over them all.
inline constexpr ActionState ALL_ACTION_STATES[] = {
    ActionState::Checking,   ActionState::DirectoryError, ActionState::LauncherOutdated, ActionState::PlayOffline,
    ActionState::Unavailable, ActionState::Download,      ActionState::Update,           ActionState::Current,
    ActionState::Downloading, ActionState::Extracting,    ActionState::RetryUpdate,
};

// A state with what its text shows.
struct ActionView {
    ActionState state = ActionState::Checking;
    QString version;  // Update: the version offered
    int percent = 0;  // Downloading: the share downloaded
};

// The button's text for `view`.
QString action_text(const ActionView& view);

// Whether a click on the button (when it is enabled) starts the update.
bool click_starts_update(ActionState state);

// Whether the play cards may be played in `state`. The others keep them disabled: the launcher is at
// work, waits for a decision, or has no usable install.
bool cards_playable(ActionState state);
