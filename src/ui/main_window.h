// The launcher's only window, GameLauncher, and the frame that paints its rounded background.
#pragma once

#include <QWidget>

class GameLauncher : public QWidget {
    Q_OBJECT
public:
    GameLauncher();
};
