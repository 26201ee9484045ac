// Decoding members fetched by byte range: the run's bytes and a synthetic end record, read by libarchive.
#include "release/member_run.h"

#include "platform/platform.h"
#include "platform/thread_locale.h"
#include "release/archive_reader.h"
#include "release/names.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace release {

namespace {

// One member's bytes of the run's file, then an empty end record ("PK\5\6" and zeros), which tells
// the streaming reader that no local record follows.
struct RunSource {
    QIODevice* device = nullptr;
    qint64 left = 0;  // of the member's bytes
    std::vector<char> buffer = std::vector<char>(kReadBlockSize);
    // Belongs to the current member and is reset for each one, as is `left`; the buffer is reused.
    bool end_record_sent = false;
    // The elements not listed are zero: four signature bytes and 18 zeros make the 22 bytes of an
    // end record that counts no entries and has no comment.
    char end_record[22] = {'P', 'K', 5, 6};
};

// Read callback for libarchive: it returns the number of bytes placed behind `block`, 0 at the end
// of input or -1 on an error. The block must stay valid until the next call, which is why both the
// buffer and the end record live in the source.
la_ssize_t run_read(struct archive* a, void* client, const void** block)
{
    auto* source = static_cast<RunSource*>(client);
    // Never asks for more than the member has left, so bytes of the next record cannot slip into
    // this one. With 10 bytes left, 10 are requested whatever the block size.
    const qint64 got = source->left > 0 ? source->device->read(source->buffer.data(), std::min(kReadBlockSize, source->left)) : 0;
    if (got < 0) {
        archive_set_error(a, EIO, "%s", source->device->errorString().toUtf8().constData());
        return -1;
    }
    if (got > 0) {
        source->left -= got;
        *block = source->buffer.data();
        return got;
    }
    if (source->end_record_sent)
        return 0;
    // The end record goes out once, after the device has given its last byte for this member; the
    // next call then returns 0.
    source->end_record_sent = true;
    *block = source->end_record;
    return sizeof source->end_record;
}

}  // namespace

WalkEnding walk_member_run(const QString& run_path, qint64 run_offset, const std::vector<const IndexMember*>& wanted,
                           const RunMemberTaker& take, const std::atomic<bool>* cancelled)
{
    QFile file(run_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {WalkOutcome::BadArchive, QStringLiteral("Cannot open '%1': %2").arg(run_path, file.errorString())};
    return walk_member_run(file, run_offset, wanted, take, cancelled);
}

WalkEnding walk_member_run(QIODevice& run, qint64 run_offset, const std::vector<const IndexMember*>& wanted,
                           const RunMemberTaker& take, const std::atomic<bool>* cancelled)
{
    // Declared outside the loop, so it outlives every reader that holds a pointer to it.
    RunSource source;
    source.device = &run;

    // Has to stay in place through the loop, because libarchive converts entry names according to
    // the locale.
    const platform::ScopedUtf8Ctype utf8_names;
    // Each member alone, from its own byte range: what lies between members (folders, unchanged
    // members, data descriptors) never has to be understood.
    for (const IndexMember* expected : wanted) {
        if (cancelled != nullptr && cancelled->load())
            return {WalkOutcome::Cancelled, {}};
        const auto mismatch = [expected](const QString& what) {
            return WalkEnding{WalkOutcome::BadArchive,
                              QStringLiteral("The archive does not match its update index at member '%1': %2")
                                  .arg(expected->path, what)};
        };
        // Index offsets count from the start of the archive, but the device starts at run_offset:
        // a member at 5000 in a run from 4096 is found at 904.
        if (!run.seek(expected->offset - run_offset))
            return {WalkOutcome::BadArchive, run.errorString()};
        source.left = expected->length;
        // Without this reset the second member would get no end record, because the first one has
        // already used it.
        source.end_record_sent = false;

        const ArchivePtr reader = new_zip_reader(true);
        struct archive* a = reader.get();
        if (a == nullptr)
            return {WalkOutcome::BadArchive, QStringLiteral("Cannot allocate the archive reader")};
        archive_read_set_callback_data(a, &source);
        archive_read_set_read_callback(a, run_read);
        if (archive_read_open1(a) != ARCHIVE_OK)
            return mismatch(archive_error_text(a));
        struct archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a, &entry);
        // ARCHIVE_EOF is a positive code, so the error test below would let it pass with no entry
        // to look at.
        if (r == ARCHIVE_EOF)
            return mismatch(QStringLiteral("no record at offset %1").arg(expected->offset));
        // Error codes are negative and grow more severe downwards, so a mere warning still counts
        // as a readable header.
        if (r < ARCHIVE_WARN)
            return mismatch(archive_error_text(a));
        const QString name = decoded_name(entry);
        // Compared before `take` runs, so the taker never receives bytes of a record with another
        // name.
        if (name != expected->path)
            return mismatch(QStringLiteral("the record at offset %1 is named '%2'").arg(expected->offset).arg(name));

        Member member;
        member.name = expected->path;
        member.components = member_components(expected->path, platform::is_windows);
        // Any one of the three execute bits is enough: 0755 gives true, 0644 gives false.
        member.executable = (expected->mode & 0111) != 0;
        ArchiveData data(a);
        const QString failure = take(*expected, member, data);
        // Looked at before the taker's own text: when decoding broke off, the taker may only be
        // reporting the consequence, and the archive's error names the cause.
        if (data.failed())
            return {WalkOutcome::BadArchive, QStringLiteral("%1 (member '%2')").arg(archive_error_text(a), expected->path)};
        if (!failure.isEmpty())
            return {WalkOutcome::BadArchive, failure};
    }
    return {WalkOutcome::Complete, {}};
}

}  // namespace release
