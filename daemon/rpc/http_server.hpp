#pragma once
// JSON-RPC over HTTP for the daemon: POST / takes a request body for the
// Dispatcher, GET /metrics gives the Prometheus text of a callback. Bound to the
// loopback address by default. Bodies over the limit get HTTP 413, clients over
// their rate HTTP 429, each with a JSON-RPC error object as body.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "rpc/json_rpc.hpp"
#include "rpc/metrics.hpp"

namespace bnv::rpc {

// A token bucket per client address: each client may make `burst` requests at
// once, and gains `per_second` requests a second up to `burst` again. At most
// kMaxClients buckets are kept; when the table is full, buckets that have refilled
// are dropped (their clients lose nothing), and a new client is refused while none
// has. Thread-safe.
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxClients = 4096;

    RateLimiter(double per_second, double burst) noexcept
        : m_per_second(per_second), m_burst(burst) {}

    // Takes one token of `client` at time `now`; false when it has none.
    [[nodiscard]] bool allow(std::string_view client, Clock::time_point now);

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point last;
    };
    double m_per_second;
    double m_burst;
    std::mutex m_mutex;
    std::map<std::string, Bucket, std::less<>> m_buckets;
};

struct ServerConfig {
    std::string host = "127.0.0.1";
    std::uint16_t port = 8545;  // 0: any free port
    std::size_t max_body = kMaxBodySize;
    double rate_per_second = 50;
    double rate_burst = 100;
};

class HttpServer {
public:
    // Serves `dispatcher` (which must outlive the server); `metrics_text` gives the
    // body of GET /metrics. When `metrics` is given, the server counts its requests
    // there (bnv_rpc_requests_total, bnv_rpc_rejected_total).
    HttpServer(const Dispatcher& dispatcher, ServerConfig config,
               std::function<std::string()> metrics_text, Metrics* metrics = nullptr);
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    // Stops the server.
    ~HttpServer();

    // Binds the configured address and serves on a thread of its own until stop();
    // gives the bound port. Refused when the address cannot be bound or the server
    // was started before.
    [[nodiscard]] std::expected<std::uint16_t, std::string> start();
    // Stops serving and waits for the serving thread. Idempotent.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace bnv::rpc
