// The handoff between a producer thread and its consumer: the bound, the order, and each way both sides end.
#include "core/handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Waits the way a request does: until `halt` is set, looking at it often.
void wait_for_halt(const std::atomic<bool>& halt)
{
    while (!halt.load())
        std::this_thread::sleep_for(5ms);
}

TEST(Handoff, TheProducerMakesNoMoreThanItsBoundAheadAndTheItemsComeInOrder)
{
    for (const std::size_t ahead : {std::size_t(1), std::size_t(3)}) {
        SCOPED_TRACE(ahead);
        std::atomic<int> made{0};
        Handoff<int> handoff(ahead, [&](const std::atomic<bool>&) -> std::optional<int> {
            if (made.load() == 8)
                return std::nullopt;
            return made.fetch_add(1);
        });
        // Nothing taken yet: the producer stops at its bound, however long the consumer takes.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(made.load(), static_cast<int>(ahead));
        ASSERT_EQ(handoff.next(), std::optional<int>(0));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(made.load(), static_cast<int>(ahead) + 1);

        std::vector<int> taken{0};
        while (const std::optional<int> item = handoff.next())
            taken.push_back(*item);
        EXPECT_EQ(taken, std::vector<int>({0, 1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(handoff.next(), std::nullopt);
    }
}

TEST(Handoff, AProducerThatThrowsHandsOnWhatItMadeThenItsFailure)
{
    int calls = 0;
    Handoff<int> handoff(1, [&](const std::atomic<bool>&) -> std::optional<int> {
        if (++calls == 3)
            throw std::runtime_error("the third range failed");
        return calls;
    });
    EXPECT_EQ(handoff.next(), std::optional<int>(1));
    EXPECT_EQ(handoff.next(), std::optional<int>(2));
    try {
        handoff.next();
        FAIL() << "the producer's failure was lost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the third range failed");
    }
    // Reported once; the handoff is over.
    EXPECT_EQ(handoff.next(), std::nullopt);
}

TEST(Handoff, AConsumerThatStopsHaltsTheProducerAndDiscardsWhatItNeverTook)
{
    std::mutex mutex;
    std::vector<int> discarded;
    std::atomic<int> calls{0};
    std::atomic<bool> halted_in_produce{false};
    {
        Handoff<int> handoff(
            2,
            [&](const std::atomic<bool>& halt) -> std::optional<int> {
                const int item = calls.fetch_add(1);
                // The third item is a request that never ends by itself.
                if (item == 2) {
                    wait_for_halt(halt);
                    halted_in_produce = true;
                }
                return item;
            },
            [&](int& never_taken) {
                const std::lock_guard<std::mutex> lock(mutex);
                discarded.push_back(never_taken);
            });
        ASSERT_EQ(handoff.next(), std::optional<int>(0));
        // The consumer fails on its first item: it stops while the producer waits inside produce.
        while (calls.load() < 3)
            std::this_thread::sleep_for(5ms);
        handoff.stop();
        EXPECT_TRUE(halted_in_produce.load());
        // Item 1 waited, item 2 was made as the halt came: neither was taken, both are discarded.
        EXPECT_EQ(discarded, std::vector<int>({1, 2}));
        EXPECT_EQ(handoff.next(), std::nullopt);
    }
    // No call after the halt, and the destructor's second stop discards nothing twice.
    EXPECT_EQ(calls.load(), 3);
    EXPECT_EQ(discarded.size(), 2u);
}

TEST(Handoff, ACancelSeenByTheWaitingConsumerEndsBothSides)
{
    std::atomic<bool> cancel{false};
    std::atomic<bool> producer_halted{false};
    Handoff<int> handoff(1, [&](const std::atomic<bool>& halt) -> std::optional<int> {
        // A stalled request: it ends only through the halt, and brings nothing.
        wait_for_halt(halt);
        producer_halted = true;
        return std::nullopt;
    });
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(200ms);
        cancel = true;
    });
    EXPECT_EQ(handoff.next(&cancel), std::nullopt);
    canceller.join();
    EXPECT_TRUE(producer_halted.load());
}

}  // namespace
