#pragma once
// A bounded pool of worker threads for work split into independent items.
//
// The caller chooses the thread count, and the default is one: a pool of one
// thread starts no thread at all and runs every item on the caller's thread. A
// pool of n threads starts n - 1 workers, and the caller's thread works beside
// them while it waits. Items are taken in index order from a shared counter;
// which thread runs which item is not fixed, so the work of one item must not
// depend on another's.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bnv/export.hpp"

namespace bnv {

class BNV_API ThreadPool {
public:
    // At least one thread; 0 counts as 1.
    explicit ThreadPool(std::size_t threads = 1);
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool();

    [[nodiscard]] std::size_t threads() const noexcept { return m_workers.size() + 1; }

    // Runs body(i) for every i in [0, count) and returns when all have run. One
    // call at a time per pool; `body` must not throw.
    void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body);

private:
    void worker_loop();
    void run_items();

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_start;
    std::condition_variable m_done;
    const std::function<void(std::size_t)>* m_body = nullptr;
    std::size_t m_count = 0;
    std::size_t m_next = 0;
    std::size_t m_active = 0;
    std::size_t m_generation = 0;
    bool m_stop = false;
};

}  // namespace bnv
