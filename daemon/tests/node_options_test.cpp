// bnvd's command line: endpoints, peers and refusals.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "node/options.hpp"

namespace bnv::node {
namespace {

// Lets the tests write the arguments as a braced list, without the program's name. The views point
// at string literals, which outlive the call.
std::expected<NodeOptions, std::string> parse(std::vector<std::string_view> args) {
    return parse_options(args);
}

TEST(NodeOptions, Endpoints) {
    struct Case {
        std::string_view text;
        // Empty when the text must be refused.
        std::optional<Endpoint> parsed;
    };
    // Ports 0 and 65535 are the accepted ends of the range, and 65536 is the first one refused.
    // Brackets around an IPv6 host are taken off, so "[::1]:30100" gives the host "::1".
    const Case cases[] = {
        {"127.0.0.1:8545", Endpoint{"127.0.0.1", 8545}},
        {"localhost:0", Endpoint{"localhost", 0}},
        {"[::1]:30100", Endpoint{"::1", 30100}},
        {"10.0.0.2:65535", Endpoint{"10.0.0.2", 65535}},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:", std::nullopt},
        {"127.0.0.1:-1", std::nullopt},
        {"127.0.0.1:80x", std::nullopt},
        {":8545", std::nullopt},
        {"127.0.0.1", std::nullopt},
        {"::1:30100", std::nullopt},  // IPv6 without brackets
        {"[::1]30100", std::nullopt},
        {"bad host:1", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_endpoint(c.text);
        EXPECT_EQ(parsed.has_value(), c.parsed.has_value()) << c.text;
        // Both sides are checked, so a mismatch already reported above does not go on to read an
        // empty optional.
        if (parsed && c.parsed) {
            EXPECT_EQ(*parsed, *c.parsed) << c.text;
        }
    }
}

TEST(NodeOptions, ReadsEveryOption) {
    // --peer may be repeated and its entries keep their order, whereas a second --genesis is
    // refused in the Refusals test.
    const auto options = parse({"--genesis",
                                "g.json",
                                "--key",
                                "v.key",
                                "--data-dir",
                                "/d",
                                "--listen",
                                "127.0.0.1:0",
                                "--rpc",
                                "[::1]:9000",
                                "--peer",
                                "0xBNV_A@127.0.0.1:30101",
                                "--peer",
                                "0xBNV_B@node-b:30102",
                                "--rpc-rate",
                                "400",
                                "--block-pause-ms",
                                "0",
                                "--log-level",
                                "debug"});
    // The error text is read only when the check fails, which matters because error() may not be
    // called on a result that holds a value.
    ASSERT_TRUE(options.has_value()) << options.error();
    EXPECT_EQ(options->genesis, "g.json");
    EXPECT_EQ(options->key, "v.key");
    EXPECT_EQ(options->data_dir, std::filesystem::path("/d"));
    // The parentheses around the endpoint are needed: the preprocessor would otherwise split the
    // macro's arguments at the comma inside the braces.
    EXPECT_EQ(options->listen, (Endpoint{"127.0.0.1", 0}));
    EXPECT_EQ(options->rpc, (Endpoint{"::1", 9000}));
    ASSERT_EQ(options->peers.size(), 2u);
    EXPECT_EQ(options->peers[0], (PeerOption{"0xBNV_A", {"127.0.0.1", 30101}}));
    EXPECT_EQ(options->peers[1], (PeerOption{"0xBNV_B", {"node-b", 30102}}));
    EXPECT_EQ(options->rpc_rate, 400);
    EXPECT_EQ(options->block_pause_ms, 0u);
    EXPECT_EQ(options->log_level, LogLevel::Debug);

    // Defaults: loopback for both addresses.
    const auto plain = parse({"--key", "v.key", "--genesis", "g.json"});
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->listen, (Endpoint{"127.0.0.1", kDefaultPeerPort}));
    EXPECT_EQ(plain->rpc, (Endpoint{"127.0.0.1", kDefaultRpcPort}));
    EXPECT_FALSE(plain->data_dir.has_value());
    // --help parses without --genesis and --key, which are otherwise both required.
    EXPECT_TRUE(parse({"--help"})->help);
}

TEST(NodeOptions, Refusals) {
    // These arguments parse on their own, as the defaults check above shows, so each refusal below
    // comes from what the row adds.
    const std::vector<std::string_view> base = {"--genesis", "g.json", "--key", "v.key"};
    const std::vector<std::vector<std::string_view>> extra = {
        {"--genesis", "other.json"},  // twice
        {"--verbose"},
        {"--rpc"},  // no value
        {"--peer", "127.0.0.1:30101"},
        {"--peer", "@127.0.0.1:30101"},
        {"--peer", "0xBNV_A@127.0.0.1"},
        {"--rpc-rate", "0"},
        {"--rpc-rate", "1e3"},
        {"--block-pause-ms", "60001"},
        {"--log-level", "trace"},
        {"--listen", "127.0.0.1:99999"},
    };
    for (const auto& more : extra) {
        // A fresh copy for each row, so that one bad option cannot cause the refusal of the next.
        auto args = base;
        args.insert(args.end(), more.begin(), more.end());
        EXPECT_FALSE(parse(args).has_value()) << more[0];
    }
    // Each of the two required options is left out in turn.
    EXPECT_FALSE(parse({"--genesis", "g.json"}).has_value());
    EXPECT_FALSE(parse({"--key", "v.key"}).has_value());
}

}  // namespace
}  // namespace bnv::node
