// The action button's texts and the rules written over its states.
#include "ui/action_state.h"

#include "release/messages.h"

QString action_text(const ActionView& view)
{
    // No default, so a compiler can report a state that was added without a text. Only Update
    // reads `version` and only Downloading reads `percent`.
    switch (view.state) {
    case ActionState::Checking:
        return QStringLiteral("Checking...");
    case ActionState::DirectoryError:
        return QStringLiteral("Directory Error");
    case ActionState::LauncherOutdated:
        return QStringLiteral("Update Launcher");
    case ActionState::PlayOffline:
        return QStringLiteral("Play (Offline)");
    case ActionState::Unavailable:
        return release::message_text(release::Message::Offline);
    case ActionState::Download:
        return QStringLiteral("DOWNLOAD GAME");
    case ActionState::Update:
        return QString("Update to %1").arg(view.version);
    case ActionState::Current:
        return QStringLiteral("Already Updated");
    case ActionState::Downloading:
        // Only %1 is replaced and the last percent sign stays: 42 gives "Downloading 42%".
        return QString("Downloading %1%").arg(view.percent);
    case ActionState::Extracting:
        return QStringLiteral("Extracting...");
    case ActionState::RetryUpdate:
        return QStringLiteral("Retry Update");
    }
    return QString();
}

bool click_starts_update(ActionState state)
{
    // LauncherOutdated answers false although its text offers an update: that click concerns the
    // launcher, not the game.
    return state == ActionState::Download || state == ActionState::Update || state == ActionState::RetryUpdate;
}

bool cards_playable(ActionState state)
{
    // Update is left out although a release is installed: it has to be brought up to date first.
    return state == ActionState::Current || state == ActionState::PlayOffline;
}
