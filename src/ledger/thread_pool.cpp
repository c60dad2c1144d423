/*
 * Spreads the indexes of one loop over a fixed set of worker threads and the calling thread.
 * parallel_for publishes the body and count under the mutex and raises a generation number; the
 * workers and the caller then draw indexes from one shared counter until none is left. The caller
 * waits for every worker to report, so no worker still uses the body after the call.
 */
#include "bnv/thread_pool.hpp"

namespace bnv {

ThreadPool::ThreadPool(std::size_t threads) {
    // The calling thread does a share itself: 4 threads start 3 workers, and 0 or 1 start none.
    const std::size_t workers = threads == 0 ? 0 : threads - 1;
    m_workers.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) m_workers.emplace_back([this] { worker_loop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_start.notify_all();
    for (std::thread& worker : m_workers) worker.join();
}

void ThreadPool::parallel_for(std::size_t count, const std::function<void(std::size_t)>& body) {
    if (count == 0) return;
    if (m_workers.empty()) {
        for (std::size_t i = 0; i < count; ++i) body(i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_body = &body;
        m_count = count;
        m_next = 0;
        m_active = m_workers.size();
        ++m_generation;
    }
    m_start.notify_all();
    run_items();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_active == 0; });
    m_body = nullptr;
    m_count = 0;
}

void ThreadPool::run_items() {
    for (;;) {
        std::size_t item = 0;
        const std::function<void(std::size_t)>* body = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_next >= m_count) return;
            item = m_next++;
            body = m_body;
        }
        (*body)(item);
    }
}

void ThreadPool::worker_loop() {
    std::size_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_start.wait(lock, [&] { return m_stop || m_generation != seen; });
            if (m_stop) return;
            seen = m_generation;
        }
        run_items();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_active == 0) m_done.notify_one();
    }
}

}  // namespace bnv
