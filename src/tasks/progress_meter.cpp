// Progress records from the bytes of a transfer: percent, a speed smoothed over samples, the time remaining.
#include "tasks/progress_meter.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

constexpr double kSampleInterval = 0.5;  // seconds

double now_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ProgressRecord make_progress_record(qint64 done, qint64 total, double smoothed_bits_per_second)
{
    ProgressRecord record;
    // A body that outgrows its announced total (a Content-Length that counts the compressed bytes,
    // say) shows as complete, never beyond 100% with a time remaining below zero.
    record.percent = total > 0 ? static_cast<int>(std::min((static_cast<double>(done) / static_cast<double>(total)) * 100.0, 100.0))
                               : -1;
    record.speed = smoothed_bits_per_second / 1048576.0;
    record.eta = (smoothed_bits_per_second > 0 && total > 0)
        ? (static_cast<double>(std::max<qint64>(total - done, 0)) * 8.0) / smoothed_bits_per_second
        : std::numeric_limits<double>::infinity();
    return record;
}

double smooth_speed(double smoothed_bits_per_second, double instant_bits_per_second)
{
    if (!(smoothed_bits_per_second > 0))
        return instant_bits_per_second;
    return 0.1 * instant_bits_per_second + 0.9 * smoothed_bits_per_second;
}

void ProgressMeter::start(qint64 total, qint64 done)
{
    total_ = total;
    last_bytes_ = done;
    last_time_ = now_seconds();
}

std::optional<ProgressRecord> ProgressMeter::sample(qint64 done)
{
    const double now = now_seconds();
    if (!(now - last_time_ > kSampleInterval))
        return std::nullopt;
    const double instant = static_cast<double>(done - last_bytes_) * 8.0 / (now - last_time_);
    smoothed_ = smooth_speed(smoothed_, instant);
    last_time_ = now;
    last_bytes_ = done;
    return make_progress_record(done, total_, smoothed_);
}
