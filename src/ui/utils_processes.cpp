// The running-game scan: processes whose executable name is one of the configured game executables.
#include "ui/utils.h"

#include "core/logging.h"
#include "platform/process.h"
#include "settings/app_config.h"

QStringList is_game_running()
{
    const QStringList game_executables = config_list(QStringLiteral("game_executables"));
    QStringList running;
    // With no names configured (the shipped setting) no process is enumerated at all.
    if (game_executables.isEmpty())
        return running;
    for (const QString& name : platform::running_process_names()) {
        if (game_executables.contains(name, Qt::CaseSensitive)) {
            LOG_WARNING(QString("Detected running game process: %1").arg(name));
            running.append(name);
        }
    }
    return running;
}
