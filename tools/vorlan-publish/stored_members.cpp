// The publisher's listing of an archive's records, read front to back by the launcher's own reader set-up.
#include "stored_members.h"

#include "core/digest.h"
#include "platform/thread_locale.h"
#include "release/archive_reader.h"

#include <archive.h>

namespace publish {

StoredListing list_stored_members(const QString& zip_path)
{
    StoredListing listing;
    release::FileSource source;
    source.file.setFileName(zip_path);
    if (!source.file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        listing.error = QStringLiteral("Cannot open '%1': %2").arg(zip_path, source.file.errorString());
        return listing;
    }
    const platform::ScopedUtf8Ctype utf8_names;
    // The streaming reader goes record by record, so where each header starts is where the record
    // before it ended; at the end that is where the central directory starts.
    release::ArchivePtr a = release::open_reader(source, listing.error, true);
    if (!a)
        return listing;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        const qint64 position = archive_read_header_position(a.get());
        if (!listing.members.empty())
            listing.members.back().length = position - listing.members.back().offset;
        if (r == ARCHIVE_EOF)
            return listing;
        if (r < ARCHIVE_WARN) {
            listing.error = release::archive_error_text(a.get());
            return listing;
        }
        StoredMember stored;
        stored.member = release::member_of(entry);
        stored.method = release::accepted_method_number(release::method_name(a.get()));
        stored.offset = position;
        if (!stored.member.is_folder) {
            Digest digest(Digest::Algorithm::Sha256);
            if (stored.member.is_link) {
                stored.size = stored.member.link_text.size();
                digest.add(stored.member.link_text.constData(), static_cast<std::size_t>(stored.size));
            } else {
                release::ArchiveData data(a.get());
                const char* block = nullptr;
                qint64 size = 0;
                qint64 offset = 0;
                while (data.next(block, size, offset)) {
                    digest.add(block, static_cast<std::size_t>(size));
                    stored.size += size;
                }
                if (data.failed()) {
                    listing.error = release::classify_data_error(a.get(), stored.member.name).text;
                    return listing;
                }
            }
            stored.sha256 = digest.hex();
        }
        listing.members.push_back(std::move(stored));
    }
}

}  // namespace publish
