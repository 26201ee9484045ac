// The publisher's listing of an archive's records: where each lies and what it holds, to check an update index.
#pragma once

#include "release/archive_member.h"

#include <QString>

#include <vector>

namespace publish {

// One member as the archive stores it, read front to back: where its record lies and what it holds.
struct StoredMember {
    release::Member member;  // its mode is libarchive's default: local headers carry none
    int method = -1;         // ZIP compression method number; -1 for one the launcher does not take
    qint64 offset = 0;       // first byte of its local header
    qint64 length = 0;       // local header, data and data descriptor: up to the next record
    qint64 size = 0;         // content bytes (a link's content is its link text)
    QString sha256;          // of the content; empty for a folder
};

struct StoredListing {
    QString error;  // empty when every member read cleanly
    std::vector<StoredMember> members;
};

// Lists every member of the ZIP archive at `zip_path` with its byte range and content digest, as the
// streaming reader meets them (the order of their local headers). It extracts nothing.
StoredListing list_stored_members(const QString& zip_path);

}  // namespace publish
