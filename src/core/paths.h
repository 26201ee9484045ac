// Path texts: joining, lexical normalisation and atomic replacement of small files.
#pragma once

#include <QByteArray>
#include <QString>

// Joins two path texts with the platform's separator; the second is appended unchanged.
QString path_join(const QString& base, const QString& relative);

// Lexical normalisation: native separators, no repeated separators or "." segments, ".." resolved
// against the segment before it, no trailing separator, "" read as ".". No case folding, no links.
QString normalize_path(const QString& path);

// A fresh temporary name for a file being written: short (a member's own name may already be at
// the file system's limit), hidden, and recognisable as ours: ".vorlan-" six letters or digits ".part".
QString new_temporary_name();
bool is_temporary_name(const QString& file_name);

// The launcher's own files in the game directory are written this way: to a temporary file
// beside `path`, created without following any link, then renamed over `path`. Whatever stood
// there (a link, a FIFO, an older file) is replaced as an entry; what a link pointed to stays
// untouched. Returns an empty text on success, else the failure's text.
QString write_own_file(const QString& path, const QByteArray& bytes);

// Writes `bytes` to a temporary file beside `path`, then renames it over `path`, so that a crash
// never leaves a half-written file. Returns an empty text on success, else the failure's text.
// With `in_place_fallback`, a folder that refuses the temporary file gets the file written in place
// (when the file itself is writable), trading that guarantee for saving at all.
QString write_file_atomically(const QString& path, const QByteArray& bytes, bool in_place_fallback = false);
