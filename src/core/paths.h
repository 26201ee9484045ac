// Path texts: joining, lexical normalisation and the link-proof replacement of small files.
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

// How write_own_file may save when the folder refuses the temporary file.
enum class InPlace {
    Never,
    // The file itself is emptied and written (when it is writable): a settings folder made read-only
    // around a writable file still lets the player's choice be kept, at the price of a crash midway
    // leaving the file short. Still never through a link and never blocking (see
    // platform::FolderBeneath::open_for_writing).
    WhenFolderRefuses,
};

// Every file the launcher writes is written this way: to a temporary file beside `path`, created
// without following any link, then renamed over `path`, so a crash never leaves a half-written file.
// Whatever stood there (a link, a FIFO, an older file) is replaced as an entry; what a link pointed
// to stays untouched. The folder must exist. Returns an empty text on success, else the failure's text.
QString write_own_file(const QString& path, const QByteArray& bytes, InPlace in_place = InPlace::Never);
