// Shared pieces of vorlan-publish: messages, the terminal test, SHA-256, archive reading.
#include "publish_common.h"

#include "platform/platform.h"

#include <QFile>

#include "core/digest.h"
#include "release/archive_walk.h"
#include "release/messages.h"
#include "release/names.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

namespace publish {

// Holds the reporting and archive inspection that the commands share. inspect_archive hashes a
// file unless the digest is already known, then runs the release walk with a ListingSink that
// fills an ArchiveReport. check_archive_against_manifest turns that report and the manifest into
// Findings, which Findings::print writes out. The report must therefore be complete before it is
// compared, and its error text has to be looked at before its lists are relied on.
void print_error(const QString& message)
{
    const QByteArray line = "vorlan-publish: error: " + message.toUtf8() + '\n';
    // Standard output is buffered, so without this flush earlier report lines could appear after
    // the error when both streams end in the same place.
    std::fflush(stdout);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

bool stdout_is_terminal()
{
    return platform::stdout_is_terminal();
}

// Names in a release are UTF-8 whatever locale the publisher's shell (or cron job) runs under.
void use_utf8_locale()
{
    platform::use_utf8_locale();
}

QByteArray manifest_bytes(const Manifest& manifest)
{
    return QByteArray::fromStdString(manifest.dump(2) + "\n");
}

std::optional<Manifest> read_manifest_file(const QString& path, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the manifest %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // One byte past the bound is enough to see it is too large.
    const QByteArray body = file.read(release::MAX_MANIFEST_BYTES + 1);
    try {
        if (body.size() > release::MAX_MANIFEST_BYTES)
            throw std::runtime_error("larger than the launcher reads");
        return release::parse_manifest(body);
    } catch (const std::exception& e) {
        error = QStringLiteral("%1 is no manifest: %2").arg(path, QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

bool manifest_works(const Manifest& manifest, const QString& nothing_done)
{
    Findings findings;
    check_manifest(manifest, findings);
    findings.print(true);
    if (!findings.has_errors())
        return true;
    print_error(QStringLiteral("the manifest would not work; %1").arg(nothing_done));
    return false;
}

// Counts afresh on each call; has_errors rests on it, so warnings alone never make a check fail.
std::size_t Findings::error_count() const
{
    std::size_t count = 0;
    for (const Finding& finding : items_)
        count += finding.level == Finding::Level::Error ? 1 : 0;
    return count;
}

void Findings::print(bool problems_only)
{
    // printed_ outlives the call, so the next one starts after the last finding handled. Findings
    // passed over count as handled too: with ok, warning, note, print(true) writes the warning and
    // leaves printed_ at 3, and a later print() shows none of the three.
    for (; printed_ < items_.size(); ++printed_) {
        const Finding& finding = items_[printed_];
        if (problems_only && (finding.level == Finding::Level::Ok || finding.level == Finding::Level::Note))
            continue;
        const char* prefix = "ok: ";
        switch (finding.level) {
        case Finding::Level::Note: prefix = "note: "; break;
        case Finding::Level::Warning: prefix = "warning: "; break;
        case Finding::Level::Error: prefix = "error: "; break;
        case Finding::Level::Ok: break;
        }
        std::printf("%s%s\n", prefix, finding.text.toUtf8().constData());
    }
    // Makes the lines visible before the next, possibly long, step even when output goes to a
    // pipe.
    std::fflush(stdout);
}

namespace {

// Reads every member through, as the extraction does, and notes where each lands; writes nothing.
class ListingSink : public release::MemberSink {
public:
    explicit ListingSink(ArchiveReport& report) : report_(report) {}

    QString add_folder(const release::Member& member) override
    {
        note(member);
        return {};
    }

    QString add_file(const release::Member& member, release::MemberData& data) override
    {
        note(member);
        // Keyed by where the file lands, while file_modes below is keyed by the name written in
        // the archive. The two can differ, so a path from one must not be looked up in the other.
        report_.files.insert(member.components.join(QLatin1Char('/')));
        report_.file_modes[member.name] = member.mode;
        const char* block = nullptr;
        qint64 size = 0;
        qint64 offset = 0;
        // The empty body is enough: next() does the reading, and the data is of no use here.
        while (data.next(block, size, offset)) {
        }
        return {};
    }

private:
    void note(const release::Member& member)
    {
        ++report_.member_count;
        if (!release::lands_where_named(member.name, member.components))
            report_.names_out_of_place.append(
                QStringLiteral("\"%1\" -> \"%2\"").arg(member.name, member.components.join(QLatin1Char('/'))));
    }

    // A reference, so the report has to outlive the sink.
    ArchiveReport& report_;
};

}  // namespace

// Failures are told in `error`, not thrown. If the walk breaks off, the size, the digest and the
// members seen so far stay in the report.
ArchiveReport inspect_archive(const QString& path, const QString& sha256)
{
    ArchiveReport report;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        report.error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return report;
    }
    report.size = file.size();
    report.sha256 = sha256;
    if (report.sha256.isEmpty()) {
        Digest digest(Digest::Algorithm::Sha256);
        // Reads in blocks of 1 MiB, so memory use does not grow with the archive.
        std::vector<char> buffer(1 << 20);
        const FileHashing hashed = hash_file(file, buffer, [&digest](const char* data, std::size_t size) {
            digest.add(data, size);
            return true;
        });
        // The callback always returns true and so never stops the hashing itself; a read failure
        // is the ending to catch.
        if (hashed.ending == FileHashing::Ending::Failed) {
            report.error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return report;
        }
        report.sha256 = digest.hex();
    }
    ListingSink sink(report);
    const release::WalkEnding end = release::walk_archive(path, sink);
    if (end.outcome != release::WalkOutcome::Complete)
        report.error = end.text;
    return report;
}

// An archive that failed the walk is still compared by size and checksum, so one run can show
// several problems.
void check_archive_against_manifest(const Manifest& manifest, const ArchiveReport& report, Findings& findings)
{
    if (!report.error.isEmpty())
        findings.error(QStringLiteral("the archive cannot be extracted: %1").arg(report.error));
    else
        findings.ok(QStringLiteral("the archive reads cleanly: %1 members").arg(report.member_count));
    for (const QString& name : report.names_out_of_place)
        findings.warning(QStringLiteral("archive member %1: the launcher keeps it inside the game directory, but "
                                        "not where its name says")
                             .arg(name));

    // The launcher takes the size for its progress display only; a wrong one misleads, it refuses nothing.
    const release::SizeField size = release::size_field(manifest, "update_size_bytes");
    // Zero is treated like an absent size: nothing to compare, no finding.
    if (size.state == release::FieldState::Value && size.value != 0) {
        if (size.value != report.size)
            findings.warning(QStringLiteral("update_size_bytes is %1 but the archive has %2 bytes: download progress "
                                            "would be wrong")
                                 .arg(size.value)
                                 .arg(report.size));
        else
            findings.ok(QStringLiteral("the archive's size matches update_size_bytes (%1 bytes)").arg(report.size));
    }

    const std::optional<QString> checksum = release::text_value(manifest, "update_checksum_sha256");
    if (checksum && !checksum->isEmpty()) {
        const QString expected = *checksum;
        // Lowers just the manifest's side, so upper-case hex there is accepted while report.sha256
        // must already be lower case.
        if (expected.toLower() != report.sha256)
            findings.error(QStringLiteral("the archive's SHA-256 is %1, not update_checksum_sha256: the launcher would "
                                          "refuse it with \"%2\"")
                               .arg(report.sha256, release::message_text(release::Message::VerificationFailed)));
        else
            findings.ok(QStringLiteral("the archive's SHA-256 matches update_checksum_sha256"));
    }
}

}  // namespace publish
