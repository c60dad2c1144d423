#pragma once
// Counters and gauges of the daemon, rendered in the Prometheus text exposition
// format (version 0.0.4): per metric a "# HELP" line, a "# TYPE" line and its
// value, metrics in name order.

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace bnv::rpc {

// A count that only grows. Updates are atomic; any thread may add.
class Counter {
public:
    void add(std::uint64_t n = 1) noexcept { m_value.fetch_add(n, std::memory_order_relaxed); }
    [[nodiscard]] std::uint64_t value() const noexcept {
        return m_value.load(std::memory_order_relaxed);
    }

private:
    std::atomic<std::uint64_t> m_value{0};
};

// A value that goes up and down. Updates are atomic; any thread may set.
class Gauge {
public:
    void set(std::int64_t value) noexcept { m_value.store(value, std::memory_order_relaxed); }
    void add(std::int64_t n) noexcept { m_value.fetch_add(n, std::memory_order_relaxed); }
    [[nodiscard]] std::int64_t value() const noexcept {
        return m_value.load(std::memory_order_relaxed);
    }

private:
    std::atomic<std::int64_t> m_value{0};
};

// A registry of named metrics. Metrics live as long as the registry and keep their
// addresses. Thread-safe.
class Metrics {
public:
    // The counter (or gauge) of `name`, registered on first use. A name is "bnv_"
    // followed by lower-case letters, digits and underscores; a help text is
    // printable ASCII. Refused: a bad name or help text, or a name registered as
    // the other kind.
    [[nodiscard]] std::expected<Counter*, std::string> counter(std::string_view name,
                                                               std::string_view help);
    [[nodiscard]] std::expected<Gauge*, std::string> gauge(std::string_view name,
                                                           std::string_view help);

    // The text exposition of every metric.
    [[nodiscard]] std::string render() const;

private:
    struct Entry {
        std::string help;
        std::unique_ptr<Counter> counter;  // exactly one of the two is set
        std::unique_ptr<Gauge> gauge;
    };
    std::expected<Entry*, std::string> entry(std::string_view name, std::string_view help);

    mutable std::mutex m_mutex;
    std::map<std::string, Entry, std::less<>> m_entries;
};

}  // namespace bnv::rpc
