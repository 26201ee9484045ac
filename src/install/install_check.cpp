// Finding changed files of an installation: sizes first, then SHA-256 on every core from a shared list.
#include "install/install_check.h"

#include "core/digest.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "release/member_validator.h"
#include "release/names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Large enough that a read costs little beside hashing it, small enough to stay in the core's
// cache between the read and the hash (with bench/bench_hash, 64 KiB to 1 MiB took the same CPU time).
constexpr qint64 kHashBlockSize = 256 << 10;

// How often the calling thread reports progress while the hashing threads work.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

enum class Verdict { Intact, Changed, Cancelled };

Verdict hash_and_compare(const QString& path, const release::IndexMember& member, std::vector<char>& buffer,
                         std::atomic<qint64>& done, const std::atomic<bool>* cancelled)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return Verdict::Changed;
    release::MemberValidator validator(member);
    const FileHashing hashed = hash_file(
        file, buffer,
        [&](const char* data, std::size_t size) {
            validator.add(data, size);
            done.fetch_add(static_cast<qint64>(size), std::memory_order_relaxed);
            return true;
        },
        -1, [cancelled] { return cancelled != nullptr && cancelled->load(std::memory_order_relaxed); });
    switch (hashed.ending) {
    case FileHashing::Ending::Cancelled:
        return Verdict::Cancelled;
    case FileHashing::Ending::Failed:
        return Verdict::Changed;
    case FileHashing::Ending::End:
    case FileHashing::Ending::Stopped:
        break;
    }
    // The file may have changed size since it was looked at; the validator tells that too.
    return validator.judge().isEmpty() ? Verdict::Intact : Verdict::Changed;
}

// What the sizes and the record settle about an installation, before any byte is read.
struct FirstLook {
    std::vector<QString> paths;                    // where each member lies
    std::vector<std::optional<FileStamp>> before;  // each file's stamp as first seen (none: no file of its own)
    std::vector<std::size_t> to_hash;              // the members only their content can settle
    qint64 bytes_to_hash = 0;
};

// A file that is missing or of another size is changed, and one the record vouches for holds the
// recorded content, without reading a byte: those go to `check`, the rest are to be hashed.
FirstLook look_without_reading(const QString& game_dir, const release::UpdateIndex& index, const FileStamps& known,
                               InstallationCheck& check)
{
    FirstLook look;
    look.paths.resize(index.members.size());
    look.before.resize(index.members.size());
    for (std::size_t i = 0; i < index.members.size(); ++i) {
        const release::IndexMember& member = index.members[i];
        look.paths[i] = installed_path(game_dir, member.path);
        // The extraction writes plain files only; a link there is not the release's file.
        look.before[i] = stamp_file(look.paths[i], member.sha256);
        const std::optional<FileStamp>& before = look.before[i];
        const auto recorded = known.constFind(member.path);
        if (!before || before->size != member.size) {
            check.changed.push_back(i);
        } else if (recorded != known.constEnd() && same_stamp(*recorded, *before)) {
            if (recorded->sha256.compare(member.sha256, Qt::CaseInsensitive) == 0) {
                check.intact.insert(member.path, *before);
                ++check.vouched;
            } else {
                check.changed.push_back(i);
            }
        } else {
            look.to_hash.push_back(i);
            look.bytes_to_hash += member.size;
        }
    }
    return look;
}

// The verdict on each file of look.to_hash, hashed on every core: each takes the next file from one
// shared counter until the list is done, so a few large files and many small ones spread evenly.
// A file that changed while it was read loses its first stamp, so that nothing vouches for it later.
std::vector<Verdict> hash_on_every_core(const release::UpdateIndex& index, FirstLook& look,
                                        const std::atomic<bool>* cancelled,
                                        const std::function<void(qint64 done, qint64 total)>& progress)
{
    const std::vector<std::size_t>& to_hash = look.to_hash;
    std::atomic<std::size_t> next{0};
    std::atomic<qint64> done{0};
    std::vector<Verdict> verdicts(to_hash.size(), Verdict::Intact);
    std::mutex mutex;
    std::condition_variable all_done;
    std::size_t running = 0;
    const auto work = [&] {
        std::vector<char> buffer(kHashBlockSize);
        for (std::size_t k = next.fetch_add(1); k < to_hash.size(); k = next.fetch_add(1)) {
            const std::size_t i = to_hash[k];
            verdicts[k] = hash_and_compare(look.paths[i], index.members[i], buffer, done, cancelled);
            if (verdicts[k] == Verdict::Cancelled)
                break;
            const std::optional<FileStamp> after = stamp_file(look.paths[i], index.members[i].sha256);
            if (verdicts[k] == Verdict::Intact && !(after && same_stamp(*after, *look.before[i])))
                look.before[i].reset();
        }
        const std::lock_guard<std::mutex> lock(mutex);
        --running;
        all_done.notify_one();
    };

    const std::size_t thread_count =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(1, QThread::idealThreadCount())), to_hash.size());
    std::vector<std::thread> threads;
    running = thread_count;
    for (std::size_t t = 0; t < thread_count; ++t)
        threads.emplace_back(work);
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!all_done.wait_for(lock, kProgressInterval, [&] { return running == 0; })) {
            if (progress) {
                lock.unlock();
                progress(done.load(), look.bytes_to_hash);
                lock.lock();
            }
        }
    }
    for (std::thread& thread : threads)
        thread.join();
    if (progress)
        progress(done.load(), look.bytes_to_hash);
    return verdicts;
}

}  // namespace

QString installed_path(const QString& game_dir, const QString& member_path)
{
    return path_join(game_dir, release::member_components(member_path, platform::is_windows).join(QDir::separator()));
}

std::vector<std::size_t> find_changed_members(const QString& game_dir, const release::UpdateIndex& index,
                                              const std::atomic<bool>* cancelled,
                                              const std::function<void(qint64 done, qint64 total)>& progress)
{
    return check_installation(game_dir, index, {}, cancelled, progress).changed;
}

FileStamps stamp_members(const QString& game_dir, const release::UpdateIndex& index)
{
    FileStamps stamps;
    for (const release::IndexMember& member : index.members) {
        const std::optional<FileStamp> stamp = stamp_file(installed_path(game_dir, member.path), member.sha256);
        if (stamp && stamp->size == member.size)
            stamps.insert(member.path, *stamp);
    }
    return stamps;
}

InstallationCheck check_installation(const QString& game_dir, const release::UpdateIndex& index, const FileStamps& known,
                                     const std::atomic<bool>* cancelled,
                                     const std::function<void(qint64 done, qint64 total)>& progress)
{
    InstallationCheck check;
    FirstLook look = look_without_reading(game_dir, index, known, check);
    const std::vector<Verdict> verdicts = hash_on_every_core(index, look, cancelled, progress);
    for (std::size_t k = 0; k < look.to_hash.size(); ++k) {
        const std::size_t i = look.to_hash[k];
        if (verdicts[k] == Verdict::Changed)
            check.changed.push_back(i);
        else if (verdicts[k] == Verdict::Intact && look.before[i])
            check.intact.insert(index.members[i].path, *look.before[i]);
    }
    std::sort(check.changed.begin(), check.changed.end());
    return check;
}
