// Whether one path lies inside another: the one comparison of the launcher, its rules and the publisher.
#pragma once

#include "platform/platform.h"

#include <QString>

// Letter case in path comparisons: Windows' file systems ignore it, so its comparisons must too.
inline constexpr Qt::CaseSensitivity host_path_case = platform::is_windows ? Qt::CaseInsensitive : Qt::CaseSensitive;

// True when `inner` lies below `folder` (or, with `or_same`, is `folder` itself), judged on the texts
// cleaned lexically, component by component: "/games/vorlan2" is not inside "/games/vorlan". No
// links are resolved here; callers pass resolved_path() forms where links matter.
bool path_holds(const QString& folder, const QString& inner, bool or_same,
                Qt::CaseSensitivity sensitivity = host_path_case);

// `path` made absolute, with every link resolved as far as the path exists and the rest cleaned
// lexically: a folder can be compared before it is created.
QString resolved_path(const QString& path);

// True when `folder` is, by file identity, `inner` itself or one of the folders that hold it (its
// resolved path's ancestors), whatever path text names it: a link, "..", or a bind mount.
bool is_same_or_holds(const QString& folder, const QString& inner);
