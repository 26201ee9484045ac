// Times what a signed release adds to a check: the Ed25519 verification of the manifest's bytes and the signing-time rules.
//   bench_verify [RUNS]   prints the median cost in microseconds for a typical manifest (RUNS runs, default
//                         1000) and for the largest one the launcher reads (RUNS / 100 runs)
#include "release/accepted_releases.h"
#include "release/manifest.h"
#include "release/release_signature.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// A manifest of about `bytes` bytes: the usual keys and as many servers as fill it.
QByteArray manifest_of(qint64 bytes)
{
    Manifest manifest = Manifest::object();
    manifest["version"] = "2.0";
    manifest["update_url"] = "https://launcher.example.com/vorlan-2.0.zip";
    manifest["update_checksum_sha256"] = std::string(64, 'a');
    manifest["update_size_bytes"] = 1073741824;
    manifest["signed_at"] = "2026-12-16T12:00:00Z";
    manifest["expires"] = "2099-01-01T00:00:00Z";
    manifest["servers"] = Manifest::array();
    // Each server adds its own indented dump (about 150 bytes); one dump at the end.
    qint64 total = static_cast<qint64>(manifest.dump(2).size());
    for (int i = 0; total < bytes - 200; ++i) {
        const Manifest server = {{"name", "Server " + std::to_string(i)},
                                 {"exe", "bin/client.exe"},
                                 {"image_url", "https://launcher.example.com/cards/" + std::to_string(i) + ".png"}};
        total += static_cast<qint64>(server.dump(2).size()) + 6 * 4 + 2;
        manifest["servers"].push_back(server);
    }
    return QByteArray::fromStdString(manifest.dump(2) + "\n");
}

double median_microseconds(int runs, const std::function<void()>& step)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        step();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;

    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(context);
    EVP_PKEY_keygen(context, &key);
    EVP_PKEY_CTX_free(context);
    QByteArray public_key(release::RELEASE_KEY_BYTES, '\0');
    size_t key_size = release::RELEASE_KEY_BYTES;
    EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(public_key.data()), &key_size);
    // Two keys in the set, as during a rotation; the second one signed.
    const std::vector<QByteArray> keys = {QByteArray(release::RELEASE_KEY_BYTES, '\1'), public_key};

    QTemporaryDir settings;
    const QString record = settings.filePath(QStringLiteral("accepted_releases.json"));
    const QString url = QStringLiteral("https://launcher.example.com/launcher_version.json");
    release::record_accepted(record, url, QDateTime(QDate(2026, 12, 1), QTime(0, 0), Qt::UTC), QDateTime::currentDateTimeUtc());

    std::printf("%-28s %10s %14s %14s %12s\n", "manifest", "bytes", "verify (us)", "times (us)", "parse (us)");
    struct Size {
        const char* label;
        qint64 bytes;
        int runs;
    };
    for (const Size& size : {Size{"typical (10 servers)", 2 * 1024, runs},
                             Size{"largest the launcher reads", release::MAX_MANIFEST_BYTES, std::max(5, runs / 100)}}) {
        const char* label = size.label;
        const QByteArray bytes = manifest_of(size.bytes);
        QByteArray signature(release::RELEASE_SIGNATURE_BYTES, '\0');
        size_t signature_size = static_cast<size_t>(signature.size());
        EVP_MD_CTX* sign = EVP_MD_CTX_new();
        EVP_DigestSignInit(sign, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(sign, reinterpret_cast<unsigned char*>(signature.data()), &signature_size,
                       reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<size_t>(bytes.size()));
        EVP_MD_CTX_free(sign);
        const QByteArray signature_file = release::signature_file_text(public_key, signature);

        bool all_good = true;
        const double verify = median_microseconds(size.runs, [&] {
            all_good = all_good && release::verify_signature(bytes, signature_file, keys).refusal == release::Refusal::None;
        });
        const Manifest manifest = release::parse_manifest(bytes);
        const double times = median_microseconds(size.runs, [&] {
            const auto newest = release::newest_accepted(record, url, QDateTime::currentDateTimeUtc());
            all_good = all_good && release::check_release_times(manifest, newest, QDateTime::currentDateTimeUtc()).refusal ==
                                       release::Refusal::None;
        });
        // For scale: parsing the same bytes, which every check does with or without a signature.
        const double parse = median_microseconds(size.runs, [&] { release::parse_manifest(bytes); });
        if (!all_good) {
            std::fprintf(stderr, "bench_verify: a verification failed\n");
            return 1;
        }
        std::printf("%-28s %10lld %14.1f %14.1f %12.1f\n", label, static_cast<long long>(bytes.size()), verify, times, parse);
    }
    EVP_PKEY_free(key);
    return 0;
}
