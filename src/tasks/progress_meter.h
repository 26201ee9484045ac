// Progress of a transfer: records of percent, smoothed speed and time remaining, sampled twice a second.
#pragma once

#include "tasks/worker_signals.h"

#include <QtGlobal>

#include <optional>

// The progress record for `done` of `total` bytes (total 0: unknown) at a smoothed speed in bits
// per second. Percent is (done / total) * 100 in double precision, truncated, at most 100; the
// time remaining is never below zero.
ProgressRecord make_progress_record(qint64 done, qint64 total, double smoothed_bits_per_second);
// One tenth new, nine tenths old; the first sample (nothing smoothed yet) is taken as it is.
double smooth_speed(double smoothed_bits_per_second, double instant_bits_per_second);

// Turns the bytes done of a transfer into progress records: a sample when more than 0.5 s have
// passed since the last one, with the smoothed speed.
class ProgressMeter {
public:
    // The transfer starts now, at `done` bytes already there (kept from an earlier attempt, not
    // counted in the speed); `total` bytes are expected (0: unknown).
    void start(qint64 total, qint64 done = 0);
    // A record when a sample is due at `done` bytes, else nothing.
    std::optional<ProgressRecord> sample(qint64 done);

private:
    qint64 total_ = 0;
    double last_time_ = 0;
    qint64 last_bytes_ = 0;
    double smoothed_ = 0;
};
