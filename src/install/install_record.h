// The one owner of the game folder's install records: version.txt, the installed index, the file record, the update record.
#pragma once

#include "install/file_record.h"
#include "release/manifest.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// version.txt: the installed version, nothing when none is (no file, an empty or unreadable one, or
// the text "0", which launchers have always written for none); writing creates the folder, logs its
// outcome and returns it.
std::optional<QString> read_version_file(const QString& version_file);
bool write_version_file(const QString& version_file, const QString& version);

// Every write goes through write_own_file (a temporary file renamed into place), so each record is
// either the old one or the new one. The order across them keeps one rule: version.txt never names
// a release whose files are not all in place. While an update runs the update record stands
// (files may then differ from any record; that is what the next start cleans up and Verify Files
// repairs) and the record of known files vouches only for files that stay as they are. A completed
// update is recorded in two steps, in this order: record_installed() (the index, then the file
// record) by the task that put the last file in place, on its own thread, since parsing an index of
// up to 16 MiB and stamping every member takes a while; then finish() (version.txt, then the update
// record goes) once the window hears of it. A kill between the two leaves the old version named
// and the update record standing, so the update is offered again.
//
// With an empty game directory nothing is read or written.
class InstallRecord {
public:
    explicit InstallRecord(const QString& game_dir);

    // What a killed earlier run left (its archive, temporary members, the update record) goes.
    void clean_leftovers();
    // An update (archive_name: the archive it downloads) or a repair (empty) starts: what a killed
    // earlier run left goes first, then this run is recorded until it ends.
    void begin(const QString& archive_name);
    // The run ended without installing a release (a repair done, failed or cancelled).
    void forget();

    // Every member is about to be rewritten: the file record vouches for none of them now.
    void forget_files();
    // The files known to hold their recorded content now; a failure to write drops the old record.
    void record_files(const FileStamps& stamps);

    // Every member of a release is in place: its verified index (empty: the release has none), then
    // the stamps of its members (`stamps`, else taken now from the index). An index that cannot be
    // parsed or written leaves no index behind, so none outlives the release it describes.
    void record_installed(const QByteArray& index_body, const std::optional<FileStamps>& stamps = std::nullopt);
    // The piece lists of the installed release's members (by their SHA-256 in hex), recorded before
    // record_installed() so that the next update can take a file's pieces without reading it; every
    // other list goes. record_installed() keeps only those the new index names.
    void record_piece_lists(const QMap<QString, QByteArray>& lists);
    // The recorded list with that SHA-256 (at most `max_bytes`); nothing when none is recorded.
    std::optional<QByteArray> piece_list(const QString& sha256_hex, qint64 max_bytes) const;

    // After record_installed(): the release's server list (`servers`, when given) and then `version`
    // into version.txt (an empty one writes nothing; a failure is logged only), then the update record
    // goes, and any kept download with it.
    void finish(const QString& version, const std::optional<Manifest>& servers = std::nullopt);

    // The server list of the installed `version`, from a manifest accepted now (kept for the next time
    // none is), and the recorded one (nothing when none was recorded for that version).
    void record_servers(const QString& version, const Manifest& servers);
    std::optional<Manifest> servers(const QString& version) const;

    // The installed version; nothing when none is installed.
    std::optional<QString> version() const;
    bool has_index() const;
    // Empty when there is none.
    QByteArray index() const;
    FileStamps files() const;

private:
    QString game_dir_;
};
