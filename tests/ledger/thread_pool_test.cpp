// The bounded pool: every item runs exactly once, whatever the thread count, and
// a pool of one thread runs on the caller's thread.

#include "bnv/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace bnv {
namespace {

TEST(ThreadPool, RunsEveryItemOnceForAnyThreadCount) {
    for (std::size_t threads : {0U, 1U, 2U, 5U}) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.threads(), threads == 0 ? 1U : threads);
        for (std::size_t count : {0U, 1U, 7U, 1000U}) {
            std::vector<std::atomic<int>> seen(count);
            pool.parallel_for(count, [&](std::size_t i) { seen[i].fetch_add(1); });
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(seen[i].load(), 1)
                    << threads << " threads, item " << i << " of " << count;
        }
    }
}

TEST(ThreadPool, OneThreadRunsOnTheCaller) {
    ThreadPool pool;
    const std::thread::id caller = std::this_thread::get_id();
    bool same = true;
    pool.parallel_for(10,
                      [&](std::size_t) { same = same && std::this_thread::get_id() == caller; });
    EXPECT_TRUE(same);
}

TEST(ThreadPool, WorkersShareTheItems) {
    ThreadPool pool(2);
    // Item 0 waits until another thread has taken an item, so it passes only when
    // a second thread works beside the first.
    std::atomic<bool> other_ran{false};
    std::atomic<int> done{0};
    pool.parallel_for(2, [&](std::size_t i) {
        if (i == 1) {
            other_ran.store(true);
        } else {
            while (!other_ran.load()) std::this_thread::yield();
        }
        done.fetch_add(1);
    });
    EXPECT_EQ(done.load(), 2);
}

}  // namespace
}  // namespace bnv
