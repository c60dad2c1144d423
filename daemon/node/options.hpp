#pragma once
// bnvd's command line: the genesis and key files, the data folder, the peer and
// JSON-RPC addresses, the log level. Parsing is pure (no file is opened), so it is
// tested as it is.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bnv::node {

struct Endpoint {
    std::string host;  // a name, an IPv4 address, or an IPv6 address without brackets
    std::uint16_t port = 0;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// A validator to dial: its account address (its key is the genesis's) and where.
struct PeerOption {
    std::string address;
    Endpoint endpoint;
    friend bool operator==(const PeerOption&, const PeerOption&) = default;
};

enum class LogLevel : std::uint8_t { Error = 0, Warn = 1, Info = 2, Debug = 3 };

inline constexpr std::uint16_t kDefaultPeerPort = 30100;
inline constexpr std::uint16_t kDefaultRpcPort = 8545;

struct NodeOptions {
    std::filesystem::path genesis;
    std::filesystem::path key;
    std::optional<std::filesystem::path> data_dir;  // nothing: the chain data folder
    Endpoint listen{"127.0.0.1", kDefaultPeerPort};
    Endpoint rpc{"127.0.0.1", kDefaultRpcPort};
    double rpc_rate = 50;                // requests a second per client
    std::uint64_t block_pause_ms = 250;  // after each finalized block
    std::vector<PeerOption> peers;
    LogLevel log_level = LogLevel::Info;
    bool help = false;
};

// "HOST:PORT" or "[IPV6]:PORT"; the port 0..65535.
[[nodiscard]] std::expected<Endpoint, std::string> parse_endpoint(std::string_view text);

// The options after the program name. Refused: an unknown option, a missing or
// malformed value, an option given twice (but --peer), --genesis or --key missing
// (unless --help).
[[nodiscard]] std::expected<NodeOptions, std::string> parse_options(
    std::span<const std::string_view> args);

[[nodiscard]] std::string_view log_level_name(LogLevel level) noexcept;

// The text of bnvd --help.
extern const std::string_view kUsage;

}  // namespace bnv::node
