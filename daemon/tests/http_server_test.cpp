// The HTTP server on 127.0.0.1 with an ephemeral port, through httplib's client:
// requests answered, bodies over the limit and clients over their rate refused,
// and the metrics text. Also the token bucket with chosen times, and the metrics
// registry's exposition.
#include "rpc/http_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>

#include "rpc/json_rpc.hpp"
#include "rpc/metrics.hpp"

namespace bnv::rpc {
namespace {

using namespace std::chrono_literals;

Dispatcher echo_dispatcher() {
    Dispatcher d;
    d.add("echo", [](const Json& params) -> std::expected<Json, RpcError> { return params; });
    return d;
}

struct RunningServer {
    Dispatcher dispatcher = echo_dispatcher();
    Metrics metrics;
    HttpServer server;
    std::uint16_t port = 0;

    explicit RunningServer(ServerConfig config)
        : server(
              dispatcher, std::move(config), [this] { return metrics.render(); }, &metrics) {
        auto started = server.start();
        if (!started) throw std::runtime_error(started.error());
        port = *started;
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(10s);
        c.set_read_timeout(10s);
        return c;
    }
};

ServerConfig loopback(double per_second = 1000, double burst = 1000) {
    ServerConfig config;
    config.port = 0;
    config.max_body = 4096;
    config.rate_per_second = per_second;
    config.rate_burst = burst;
    return config;
}

TEST(HttpServer, AnswersJsonRpcAndRefusesOversizedBodies) {
    RunningServer s(loopback());
    auto client = s.client();

    auto answered = client.Post("/", R"({"jsonrpc":"2.0","method":"echo","params":[1,"x"],"id":9})",
                                "application/json");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_EQ(answered->get_header_value("Content-Type"), "application/json");
    const Json value = Json::parse(answered->body);
    EXPECT_EQ(value["id"], 9);
    EXPECT_EQ(value["result"], Json::array({1, "x"}));

    auto notification =
        client.Post("/", R"({"jsonrpc":"2.0","method":"echo"})", "application/json");
    ASSERT_TRUE(notification);
    EXPECT_EQ(notification->status, 204);

    auto bad = client.Post("/", "{", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 200);
    EXPECT_EQ(Json::parse(bad->body)["error"]["code"], -32700);

    // The limit is 4096 bytes: one byte over it is refused before any handler.
    const std::string params(4096, 'a');
    auto oversized =
        client.Post("/", R"({"jsonrpc":"2.0","method":"echo","id":1,"params":[")" + params + "\"]}",
                    "application/json");
    ASSERT_TRUE(oversized);
    EXPECT_EQ(oversized->status, 413);
    EXPECT_EQ(Json::parse(oversized->body)["error"]["code"], -32600);

    auto missing = client.Get("/other");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST(HttpServer, RefusesAClientOverItsRate) {
    // Three requests at once and no refill: the fourth is refused whatever the
    // timing.
    RunningServer s(loopback(0, 3));
    auto client = s.client();
    const std::string body = R"({"jsonrpc":"2.0","method":"echo","id":1})";
    for (int i = 0; i < 3; ++i) {
        auto ok = client.Post("/", body, "application/json");
        ASSERT_TRUE(ok) << i;
        EXPECT_EQ(ok->status, 200) << i;
    }
    auto limited = client.Post("/", body, "application/json");
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->status, 429);
    EXPECT_EQ(Json::parse(limited->body)["error"]["code"], -32000);
    auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 429);
}

TEST(HttpServer, MetricsTextCountsRequests) {
    RunningServer s(loopback());
    auto client = s.client();
    ASSERT_TRUE(
        client.Post("/", R"({"jsonrpc":"2.0","method":"echo","id":1})", "application/json"));
    auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    EXPECT_EQ(metrics->get_header_value("Content-Type"), "text/plain; version=0.0.4");
    // The metrics request itself is the second one counted.
    EXPECT_EQ(metrics->body,
              "# HELP bnv_rpc_rejected_total HTTP requests refused for their size or rate\n"
              "# TYPE bnv_rpc_rejected_total counter\n"
              "bnv_rpc_rejected_total 0\n"
              "# HELP bnv_rpc_requests_total HTTP requests received\n"
              "# TYPE bnv_rpc_requests_total counter\n"
              "bnv_rpc_requests_total 2\n");
}

TEST(HttpServer, StartRefusesAnAddressInUseAndStopsCleanly) {
    RunningServer first(loopback());
    ServerConfig same = loopback();
    same.port = first.port;
    const Dispatcher dispatcher = echo_dispatcher();
    HttpServer second(dispatcher, same, nullptr);
    EXPECT_FALSE(second.start().has_value());
    first.server.stop();
    first.server.stop();
    auto client = first.client();
    client.set_connection_timeout(2s);
    EXPECT_FALSE(client.Get("/metrics"));
}

TEST(RateLimiter, RefillsAtItsRateUpToTheBurst) {
    RateLimiter limiter(2.0, 3.0);  // 2 a second, 3 at most
    const auto t0 = RateLimiter::Clock::time_point{} + 100s;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.allow("a", t0)) << i;
    EXPECT_FALSE(limiter.allow("a", t0));
    EXPECT_TRUE(limiter.allow("b", t0));           // buckets are per client
    EXPECT_FALSE(limiter.allow("a", t0 + 400ms));  // 0.8 of a token
    EXPECT_TRUE(limiter.allow("a", t0 + 500ms));   // one token
    EXPECT_FALSE(limiter.allow("a", t0 + 500ms));
    // A long idle time refills to the burst, not beyond.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.allow("a", t0 + 1h)) << i;
    EXPECT_FALSE(limiter.allow("a", t0 + 1h));
    // A clock that seems to go back takes nothing extra.
    EXPECT_FALSE(limiter.allow("a", t0));
}

TEST(RateLimiter, TableOfClientsIsBounded) {
    RateLimiter limiter(1.0, 2.0);
    const auto t0 = RateLimiter::Clock::time_point{} + 100s;
    for (std::size_t i = 0; i < RateLimiter::kMaxClients; ++i) {
        std::string client = "c";
        client += std::to_string(i);  // not "c" + ...: GCC 12 warns falsely of an overlap
        ASSERT_TRUE(limiter.allow(client, t0));
    }
    // Every bucket is in use: a new client is refused until some have refilled.
    EXPECT_FALSE(limiter.allow("new", t0));
    EXPECT_TRUE(limiter.allow("new", t0 + 1s));
    EXPECT_TRUE(limiter.allow("c0", t0 + 1s));  // dropped when full, so a fresh bucket
}

TEST(Metrics, RendersHelpTypeAndValueInNameOrder) {
    Metrics metrics;
    Gauge* height = metrics.gauge("bnv_chain_height", "Height of the last block").value();
    Counter* votes = metrics.counter("bnv_votes_total", "Votes sent, C:\\ style").value();
    height->set(41);
    height->add(1);
    votes->add(3);
    votes->add();
    // The same name gives the same metric; the other kind is refused.
    EXPECT_EQ(metrics.counter("bnv_votes_total", "ignored").value(), votes);
    EXPECT_FALSE(metrics.gauge("bnv_votes_total", "x").has_value());
    EXPECT_FALSE(metrics.counter("bnv_chain_height", "x").has_value());
    for (const char* bad : {"votes_total", "bnv_", "bnv_Votes", "bnv_votes-total", "bnv_a b"})
        EXPECT_FALSE(metrics.counter(bad, "x").has_value()) << bad;
    EXPECT_FALSE(metrics.counter("bnv_help", "line\nbreak").has_value());
    EXPECT_EQ(metrics.render(),
              "# HELP bnv_chain_height Height of the last block\n"
              "# TYPE bnv_chain_height gauge\n"
              "bnv_chain_height 42\n"
              "# HELP bnv_votes_total Votes sent, C:\\\\ style\n"
              "# TYPE bnv_votes_total counter\n"
              "bnv_votes_total 4\n");
}

}  // namespace
}  // namespace bnv::rpc
