// "vorlan-publish next": names the next release in a manifest, so that launchers pre-load it before its day.
#include "publish_common.h"

#include "core/paths.h"
#include "release/next_release.h"
#include "release/release_signature.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace publish {

namespace {

// The next release's update record as `build` writes it at the top level of its manifest.
const char* const COPIED_KEYS[] = {"version",           "update_url",       "update_checksum_sha256",
                                   "update_size_bytes", "update_mirrors",   "update_index_url",
                                   "update_index_checksum"};

// The next_release object: NEXT's update record, then the times given.
Manifest next_release_of(const Manifest& next, const NextOptions& options)
{
    Manifest object = Manifest::object();
    for (const char* key : COPIED_KEYS) {
        const auto found = next.find(key);
        if (found != next.end() && !found->is_null())
            object[key] = *found;
    }
    if (options.preload_after)
        object["preload_after"] = release::time_text(*options.preload_after).toStdString();
    if (options.activate_at)
        object["activate_at"] = release::time_text(*options.activate_at).toStdString();
    return object;
}

// Why launchers would not pre-load the next release `manifest` now names, with what to do about
// it; an empty text when they would.
QString refusal_of(const Manifest& manifest, const NextOptions& options)
{
    QStringList ignored;  // check_manifest reports the fields
    const std::optional<release::NextRelease> next = release::next_release_from(manifest, ignored);
    const std::optional<QString> current = release::text_value(manifest, "version");
    const QString refusal = release::preload_refusal(*next, current);
    if (refusal.isEmpty())
        return {};
    QString hint;
    if (next->update.url && !next->update.index_url)
        hint = QStringLiteral(": build it with --index, since launchers pre-load the files it changes by its index");
    else if (current && next->update.version == current)
        hint = QStringLiteral(" \"%1\" of %2: name a release other than the current one").arg(*current, options.manifest);
    return QStringLiteral("launchers would not pre-load the release of %1: %2%3").arg(options.next_manifest, refusal, hint);
}

// Writes the unsigned manifest; a signature beside it covered the bytes before and is removed, so
// that the folder never shows a pair that looks signed and is refused by every launcher with keys.
int write_unsigned(const NextOptions& options, const Manifest& manifest)
{
    const QString signature_path = options.manifest + QStringLiteral(".sig");
    const QFileInfo signature(signature_path);
    const bool was_signed = signature.exists() || signature.isSymLink();
    const QString failure = write_own_file(options.manifest, manifest_bytes(manifest));
    if (!failure.isEmpty()) {
        print_error(QStringLiteral("cannot write %1: %2").arg(options.manifest, failure));
        return EXIT_FAILED;
    }
    std::printf("Wrote %s\n", options.manifest.toUtf8().constData());
    if (!was_signed)
        return EXIT_OK;
    QFile stale(signature_path);
    if (!stale.remove()) {
        print_error(QStringLiteral("cannot remove %1, which no longer matches the manifest: %2; launchers with release "
                                   "keys refuse the pair until it is signed again (vorlan-publish sign %3 PRIVATE_KEY)")
                        .arg(signature_path, stale.errorString(), options.manifest));
        return EXIT_FAILED;
    }
    std::printf("note: %s was signed; that signature no longer matches and was removed: sign the manifest again "
                "before uploading it (vorlan-publish sign %s PRIVATE_KEY [--expires-in DAYS]), or launchers built "
                "with release keys refuse it\n",
                options.manifest.toUtf8().constData(), options.manifest.toUtf8().constData());
    return EXIT_OK;
}

}  // namespace

int run_next(const NextOptions& options)
{
    use_utf8_locale();
    QString error;
    // The key is read first: nothing is written when it cannot sign.
    std::unique_ptr<SigningKey> key;
    if (!options.sign_key.isEmpty() && !(key = SigningKey::load(options.sign_key, error))) {
        print_error(error);
        return EXIT_USAGE;
    }
    std::optional<Manifest> manifest = read_manifest_file(options.manifest, error);
    if (!manifest) {
        print_error(error);
        return EXIT_USAGE;
    }
    const std::optional<Manifest> next = read_manifest_file(options.next_manifest, error);
    if (!next) {
        print_error(error);
        return EXIT_USAGE;
    }
    // In place of one named before, where it stood; after the other keys when it is new.
    (*manifest)[release::NEXT_RELEASE_KEY] = next_release_of(*next, options);
    const QString refusal = refusal_of(*manifest, options);
    if (!refusal.isEmpty()) {
        print_error(refusal + QStringLiteral("; nothing was written"));
        return EXIT_USAGE;
    }
    int written = EXIT_FAILED;
    if (key)
        written = sign_manifest(options.manifest, *manifest, *key, options.expires_in_days, options.manifest_url);
    else if (manifest_works(*manifest, QStringLiteral("nothing was written")))
        written = write_unsigned(options, *manifest);
    if (written != EXIT_OK)
        return written;
    std::printf("next_release: version %s, preload_after %s, activate_at %s\n"
                "Upload the next release's archive, its index and piece lists (*.pieces) first, then %s%s.\n",
                release::text_value(*next, "version").value_or(QString()).toUtf8().constData(),
                options.preload_after ? release::time_text(*options.preload_after).toUtf8().constData() : "(at once)",
                options.activate_at ? release::time_text(*options.activate_at).toUtf8().constData() : "(none)",
                QFileInfo(options.manifest).fileName().toUtf8().constData(), key ? " and its .sig" : "");
    return EXIT_OK;
}

}  // namespace publish
