// Asset paths and the image cache folder rule.
#include "ui/utils.h"

#include "core/paths.h"
#include "settings/app_config.h"
#include "settings/app_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// The program's folder when assets/ sits beside it (build and install put it there); otherwise the
// current working directory, as in a development run.
QString resource_dir()
{
    if (QCoreApplication::instance() != nullptr) {
        const QString program_dir = QCoreApplication::applicationDirPath();
        if (QFileInfo(QDir(program_dir).filePath("assets")).isDir())
            return QDir::toNativeSeparators(program_dir);
    }
    return QDir::toNativeSeparators(QDir::currentPath());
}

}  // namespace

QString resource_path(const QString& relative_path)
{
    return path_join(resource_dir(), relative_path);
}

QString get_image_cache_dir()
{
    if (app_state.GAME_DIR && !app_state.GAME_DIR->isEmpty())
        return path_join(path_join(*app_state.GAME_DIR, QStringLiteral("launcher_cache")), QStringLiteral("images"));
    return path_join(USER_SETTINGS_DIR, QStringLiteral("image_cache"));
}
