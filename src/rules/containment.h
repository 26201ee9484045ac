// Where things may lie relative to the game directory, judged on the file system rather than on path texts.
#pragma once

#include <QString>

// True when `path`, with every link resolved, lies strictly inside `folder` with every link resolved:
// a link (or a linked folder on the way) that leads outside does not count as inside. False when
// either cannot be resolved (a missing file).
bool resolves_inside(const QString& path, const QString& folder);

// True when `folder` is, by file identity, `inner` itself or one of the folders that hold it (its
// resolved path's ancestors), whatever path text names it: a link, "..", or a bind mount.
bool is_same_or_holds(const QString& folder, const QString& inner);
