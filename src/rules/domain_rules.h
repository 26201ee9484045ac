// Rules the window applies that need no window: which links may open, how a game folder is made.
#pragma once

#include <QString>

class QUrl;

namespace rules {

// True for a link a browser should open: a valid http or https URL. A page named by the manifest
// never opens a file, a program or any other scheme.
bool is_web_link(const QUrl& url);

// Creates `directory` with its parents; returns an empty text on success, else why it failed: a
// file in the way, the first existing ancestor that is no folder or may not be written, or a
// general failure.
QString create_directory(const QString& directory);

}  // namespace rules
