// The HTTP server on cpp-httplib.
#include "rpc/http_server.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace bnv::rpc {

bool RateLimiter::allow(std::string_view client, Clock::time_point now) {
    const std::lock_guard lock(m_mutex);
    auto it = m_buckets.find(client);
    if (it == m_buckets.end()) {
        if (m_buckets.size() >= kMaxClients) {
            std::erase_if(m_buckets, [&](const auto& entry) {
                const std::chrono::duration<double> idle = now - entry.second.last;
                return entry.second.tokens + idle.count() * m_per_second >= m_burst;
            });
            if (m_buckets.size() >= kMaxClients) return false;
        }
        it = m_buckets.emplace(std::string(client), Bucket{m_burst, now}).first;
    }
    Bucket& bucket = it->second;
    if (now > bucket.last) {
        const std::chrono::duration<double> elapsed = now - bucket.last;
        bucket.tokens = std::min(m_burst, bucket.tokens + elapsed.count() * m_per_second);
        bucket.last = now;
    }
    if (bucket.tokens < 1) return false;
    bucket.tokens -= 1;
    return true;
}

namespace {

constexpr const char* kJsonType = "application/json";
constexpr const char* kMetricsType = "text/plain; version=0.0.4";

}  // namespace

struct HttpServer::Impl {
    const Dispatcher& dispatcher;
    ServerConfig config;
    std::function<std::string()> metrics_text;
    RateLimiter limiter;
    Counter* requests = nullptr;
    Counter* rejected = nullptr;
    httplib::Server server;
    std::thread thread;
    std::atomic<bool> finished{false};
    bool started = false;

    Impl(const Dispatcher& d, ServerConfig c, std::function<std::string()> text, Metrics* metrics)
        : dispatcher(d),
          config(std::move(c)),
          metrics_text(std::move(text)),
          limiter(config.rate_per_second, config.rate_burst) {
        if (metrics) {
            // Fixed valid names: registration cannot fail unless the names are taken
            // by gauges, in which case the server counts nothing.
            requests = metrics->counter("bnv_rpc_requests_total", "HTTP requests received")
                           .value_or(nullptr);
            rejected = metrics
                           ->counter("bnv_rpc_rejected_total",
                                     "HTTP requests refused for their size or rate")
                           .value_or(nullptr);
        }
        // httplib's default sets SO_REUSEPORT, which lets a second process bind the
        // same port and take part of its requests. SO_REUSEADDR alone still allows a
        // restart while old connections linger in TIME_WAIT.
        server.set_socket_options([](auto sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        // A response goes out as a header write and a body write; with Nagle's
        // algorithm the body waits for the client's delayed ACK of the header
        // (tens of milliseconds on every request of a kept-alive connection).
        server.set_tcp_nodelay(true);
        server.set_payload_max_length(config.max_body);
        server.set_read_timeout(std::chrono::seconds(5));
        server.set_write_timeout(std::chrono::seconds(5));
        server.set_pre_routing_handler(
            [this](const httplib::Request& request, httplib::Response& response) {
                if (requests) requests->add();
                if (limiter.allow(request.remote_addr, RateLimiter::Clock::now()))
                    return httplib::Server::HandlerResponse::Unhandled;
                if (rejected) rejected->add();
                response.status = 429;
                set_error(response, {ErrorCode::RateLimited, "rate limit exceeded", std::nullopt});
                return httplib::Server::HandlerResponse::Handled;
            });
        server.Post("/", [this](const httplib::Request& request, httplib::Response& response) {
            auto body = dispatcher.handle(request.body);
            if (!body) {
                response.status = 204;  // notifications only: no response
                return;
            }
            response.set_content(std::move(*body), kJsonType);
        });
        server.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(metrics_text ? metrics_text() : std::string(), kMetricsType);
        });
        // httplib answers a body over the limit with 413 and no content; the
        // handler adds the JSON-RPC error.
        server.set_error_handler([this](const httplib::Request&, httplib::Response& response) {
            if (response.status == 413) {
                if (rejected) rejected->add();
                set_error(response, {ErrorCode::InvalidRequest, "request too large", std::nullopt});
            }
        });
    }

    static void set_error(httplib::Response& response, const RpcError& error) {
        response.set_content(dump(error_response(nullptr, error)), kJsonType);
    }
};

HttpServer::HttpServer(const Dispatcher& dispatcher, ServerConfig config,
                       std::function<std::string()> metrics_text, Metrics* metrics)
    : m(std::make_unique<Impl>(dispatcher, std::move(config), std::move(metrics_text), metrics)) {}

HttpServer::~HttpServer() { stop(); }

std::expected<std::uint16_t, std::string> HttpServer::start() {
    if (m->started) return std::unexpected("server was started before");
    int port = m->config.port;
    if (port == 0) {
        port = m->server.bind_to_any_port(m->config.host);
        if (port <= 0) return std::unexpected("cannot bind " + m->config.host);
    } else if (!m->server.bind_to_port(m->config.host, port)) {
        return std::unexpected("cannot bind " + m->config.host + ":" + std::to_string(port));
    }
    m->started = true;
    m->thread = std::thread([impl = m.get()] {
        impl->server.listen_after_bind();
        impl->finished = true;
    });
    // stop() has no effect on a server whose accept loop has not begun, so start()
    // returns only once the loop runs (or has already ended).
    while (!m->server.is_running() && !m->finished) std::this_thread::yield();
    return static_cast<std::uint16_t>(port);
}

void HttpServer::stop() {
    if (!m || !m->thread.joinable()) return;
    m->server.stop();
    m->thread.join();
}

}  // namespace bnv::rpc
