// A producer on a thread of its own handing items, in order, to a consumer a bounded number of items behind.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

// The producer runs from construction on: each call of `produce` makes the next item, or returns
// nothing when there are no more. It is called only while fewer than `ahead` items wait to be
// taken, so at most `ahead` items are ever made ahead of the consumer (waiting, or being made),
// and the two sides work at the same time. `produce` gets the halt flag, which its long waits
// (requests) should watch.
//
// Endings, each of which ends both sides:
// - the producer returns nothing, or throws: next() hands on what was made before, then returns
//   nothing, or rethrows what the producer threw;
// - the consumer stops (stop(), or the destructor): the producer is halted and joined, and the
//   items it made that were never taken go to `discard`;
// - a cancel flag given to next(): looked at while the consumer waits, it halts the producer, whose
//   thread then ends; next() returns what was made until then, then nothing.
//
// One producer thread and one consumer thread; next() and stop() belong to the consumer.
template <class Item>
class Handoff {
public:
    using Produce = std::function<std::optional<Item>(const std::atomic<bool>& halt)>;
    using Discard = std::function<void(Item& never_taken)>;

    Handoff(std::size_t ahead, Produce produce, Discard discard = {})
        : ahead_(ahead < 1 ? 1 : ahead), produce_(std::move(produce)), discard_(std::move(discard))
    {
        producer_ = std::thread([this] { run_producer(); });
    }
    ~Handoff() { stop(); }
    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;

    // The next item, waiting for it; nothing once the producer has ended and every item it made was
    // taken. Rethrows, once, what the producer threw.
    std::optional<Item> next(const std::atomic<bool>* cancel = nullptr)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (ready_.empty() && !over_) {
            if (cancel == nullptr) {
                wake_.wait(lock);
                continue;
            }
            // A cancel comes as a flag, not through the condition: it is looked at a few times a second.
            wake_.wait_for(lock, kCancelPoll);
            if (cancel->load())
                halt_locked();
        }
        if (!ready_.empty()) {
            std::optional<Item> item(std::move(ready_.front()));
            ready_.pop_front();
            lock.unlock();
            wake_.notify_all();
            return item;
        }
        if (thrown_) {
            const std::exception_ptr thrown = std::exchange(thrown_, nullptr);
            std::rethrow_exception(thrown);
        }
        return std::nullopt;
    }

    // Halts the producer, waits for its thread and discards the items never taken. Again: nothing.
    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            halt_locked();
        }
        if (producer_.joinable())
            producer_.join();
        for (Item& left : ready_) {
            if (discard_)
                discard_(left);
        }
        ready_.clear();
    }

private:
    static constexpr std::chrono::milliseconds kCancelPoll{100};

    void halt_locked()
    {
        halt_.store(true);
        wake_.notify_all();
    }

    void run_producer()
    {
        try {
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    wake_.wait(lock, [this] { return ready_.size() < ahead_ || halt_.load(); });
                }
                if (halt_.load())
                    break;
                std::optional<Item> item = produce_(halt_);
                if (!item)
                    break;
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    ready_.push_back(std::move(*item));
                }
                wake_.notify_all();
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex_);
            thrown_ = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        over_ = true;
        wake_.notify_all();
    }

    const std::size_t ahead_;
    const Produce produce_;
    const Discard discard_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> ready_;
    std::atomic<bool> halt_{false};
    bool over_ = false;
    std::exception_ptr thrown_;
    // Last: the thread starts once everything it uses is there.
    std::thread producer_;
};
