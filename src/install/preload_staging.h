// The pre-loaded next release, kept in the game folder until a manifest names it as the current one.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// ".vorlan-preload" in the game folder holds "staging.json" (the release it holds), "index.json"
// (that release's update index, once every file it changes is staged) and "files/", where the
// files the release changes stand under their own paths. Staged files count for nothing until they
// are installed, and whoever installs one checks its size and SHA-256 against the index first.
// The piece lists of the large files it built lie in "version.pieces", as in a game folder.
// Every write is link-proof; nothing is read that is not a regular file.
struct StagedRelease {
    QString version;
    QString index_checksum;  // the SHA-256 of the release's update index, as its manifest names it
    bool ready = false;      // every file the release changes was staged and checked
};

class PreloadStaging {
public:
    explicit PreloadStaging(const QString& game_dir);

    // The folder's name in the game folder: no member of a release may lie below it.
    static const QString& folder_name();

    // The release the staging holds; nothing when there is none or its record cannot be read.
    std::optional<StagedRelease> staged() const;
    // Makes the staging hold `version` with that index: a staging of another release (or an
    // unreadable one) goes first; temporary files a killed run left go too. The folders exist
    // afterwards. Returns the failure's text, or an empty text.
    QString begin(const QString& version, const QString& index_checksum) const;
    // Every file of the staged release is staged: its index (`index_body`) is kept and the record
    // says it is ready. Returns the failure's text, or an empty text.
    QString mark_ready(const QByteArray& index_body) const;
    // The staged index when it is the one with `checksum` (the SHA-256 in hex); nothing otherwise.
    std::optional<QByteArray> index(const QString& checksum) const;
    // Removes the whole staging. Returns the failure's text, or an empty text.
    QString remove() const;

    bool exists() const;
    // The staging's own folder. Below it, as below a game folder, lie the piece lists of the staged
    // large files (install/recorded_pieces.h), for the records once the release is installed.
    QString root() const;
    // Where the staged files stand; each below it where it stands below the game folder.
    QString files_dir() const;

private:
    QString game_dir_;
};
