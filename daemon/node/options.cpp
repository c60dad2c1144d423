/*
 * Turns the command line into a NodeOptions, or into the message of the first problem met.
 * parse_options walks the arguments once, pairing each option with the argument after it and
 * overwriting the defaults that NodeOptions starts with. Addresses go through parse_endpoint,
 * which splits host from port and leaves the number to parse_port. Nothing is kept between calls,
 * and no host is looked up.
 */
#include "node/options.hpp"

#include <charconv>
#include <set>

namespace bnv::node {

// The defaults in this text are typed by hand, so a change to a default in NodeOptions has to be
// made here too.
const std::string_view kUsage =
    "Usage: bnvd --genesis FILE --key FILE [options]\n"
    "\n"
    "Runs a Brennovale validator: finalizes blocks with the validators of the\n"
    "genesis over authenticated, encrypted peer links, stores them, and serves\n"
    "JSON-RPC 2.0 over HTTP. Logs go to standard error, one line per event.\n"
    "SIGTERM or Ctrl+C stops it after the write in progress.\n"
    "\n"
    "  --genesis FILE        the chain's genesis (bnv chain genesis)\n"
    "  --key FILE            this validator's ML-DSA-65 secret key, owner-only\n"
    "                        (bnv mldsa keygen --set ML-DSA-65 --secret-key-out FILE)\n"
    "  --data-dir DIR        where the chain is stored (default: the per-user chain\n"
    "                        data folder)\n"
    "  --listen HOST:PORT    peer address to listen on (default 127.0.0.1:30100;\n"
    "                        numeric; port 0 lets the system choose)\n"
    "  --peer ADDR@HOST:PORT a validator to dial, by its account address\n"
    "                        (repeatable)\n"
    "  --rpc HOST:PORT       JSON-RPC address (default 127.0.0.1:8545, loopback only\n"
    "                        unless another address is given)\n"
    "  --rpc-rate N          JSON-RPC requests a second per client (default 50)\n"
    "  --block-pause-ms N    pause after each finalized block before the next\n"
    "                        height starts, to gather transactions (default 250)\n"
    "  --log-level LEVEL     error, warn, info (default) or debug\n"
    "  --help                this text\n";

namespace {

// The number is read into an unsigned, wider than a port, so 70000 parses and is then refused by
// the range test, while a number too big for unsigned sets ec. The end test refuses trailing text
// such as "80x".
std::expected<std::uint16_t, std::string> parse_port(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535)
        return std::unexpected("port is not a number from 0 to 65535");
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::expected<Endpoint, std::string> parse_endpoint(std::string_view text) {
    std::string_view host;
    std::string_view port;
    // In "[::1]:80" the "]:" is found at 4, so the host is the 3 characters from 1, "::1", and the
    // port starts at 6.
    if (text.starts_with('[')) {
        const auto close = text.find("]:");
        if (close == std::string_view::npos) return std::unexpected("expected [IPV6]:PORT");
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        // Splitting at the last colon turns an unbracketed "::1:80" into "::1" and "80"; the colon
        // left in the host is what gives it away below.
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::unexpected("expected HOST:PORT");
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos)
            return std::unexpected("an IPv6 address goes in brackets: [IPV6]:PORT");
    }
    if (host.empty() || host.size() > 253) return std::unexpected("host is empty or too long");
    // Bytes outside ASCII are refused whether char is signed or not: they compare either below the
    // space or above '~'.
    for (const char c : host)
        if (c <= ' ' || c > '~') return std::unexpected("host holds a space or control character");
    auto number = parse_port(port);
    if (!number) return std::unexpected(number.error());
    return Endpoint{std::string(host), *number};
}

// These names serve both ways: Log::write prints them and parse_options matches the --log-level
// value against them, so a changed name changes the accepted option too.
std::string_view log_level_name(LogLevel level) noexcept {
    switch (level) {
        case LogLevel::Error:
            return "error";
        case LogLevel::Warn:
            return "warn";
        case LogLevel::Info:
            return "info";
        case LogLevel::Debug:
            return "debug";
    }
    // Reached only by a value outside the enumeration.
    return "info";
}

std::expected<NodeOptions, std::string> parse_options(std::span<const std::string_view> args) {
    NodeOptions options;
    // Holds views into the caller's arguments, which outlive this call.
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view name = args[i];
        // Parsing goes on after --help, so a bad option elsewhere on the line is still an error.
        // Repeating --help is allowed, as it never enters the set.
        if (name == "--help") {
            options.help = true;
            continue;
        }
        // Each name here needs its own branch below, because the last else takes whatever is left
        // to be --log-level.
        static constexpr std::string_view kWithValue[] = {
            "--genesis", "--key",      "--data-dir",  "--listen",        "--peer",
            "--rpc",     "--rpc-rate", "--log-level", "--block-pause-ms"};
        bool known = false;
        for (const auto option : kWithValue) known = known || option == name;
        if (!known) return std::unexpected("unknown option (see bnvd --help)");
        if (i + 1 == args.size()) return std::unexpected(std::string(name) + " needs a value");
        // The name test comes first, so --peer is never put in the set and may be repeated.
        if (name != "--peer" && !seen.insert(name).second)
            return std::unexpected(std::string(name) + " is given twice");
        // Steps over the value so that the loop does not read it as an option: "--key --help"
        // gives a key path of "--help". The test above guarantees that this argument exists.
        const std::string_view value = args[++i];
        const auto bad = [&](std::string_view why) {
            return std::unexpected(std::string(name) + ": " + std::string(why));
        };
        if (name == "--genesis") {
            options.genesis = std::filesystem::path(value);
        } else if (name == "--key") {
            options.key = std::filesystem::path(value);
        } else if (name == "--data-dir") {
            options.data_dir = std::filesystem::path(value);
        } else if (name == "--listen" || name == "--rpc") {
            auto endpoint = parse_endpoint(value);
            if (!endpoint) return bad(endpoint.error());
            (name == "--listen" ? options.listen : options.rpc) = std::move(*endpoint);
        } else if (name == "--peer") {
            // The first '@' ends the address, which must not be empty; its form is not checked
            // here.
            const auto at = value.find('@');
            if (at == std::string_view::npos || at == 0) return bad("expected ADDRESS@HOST:PORT");
            auto endpoint = parse_endpoint(value.substr(at + 1));
            if (!endpoint) return bad(endpoint.error());
            options.peers.push_back({std::string(value.substr(0, at)), std::move(*endpoint)});
        } else if (name == "--block-pause-ms") {
            std::uint64_t pause = 0;
            const auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), pause);
            // A pause of 0 is allowed. A number too large for 64 bits sets ec, so it is refused
            // like one above the limit.
            if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
                pause > 60'000)
                return bad("expected milliseconds from 0 to 60000");
            options.block_pause_ms = pause;
        } else if (name == "--rpc-rate") {
            unsigned rate = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), rate);
            // Unlike the pause, a rate of 0 is refused.
            if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
                rate == 0 || rate > 1'000'000)
                return bad("expected a whole number from 1 to 1000000");
            options.rpc_rate = rate;
        } else {  // --log-level
            bool found = false;
            for (const auto level :
                 {LogLevel::Error, LogLevel::Warn, LogLevel::Info, LogLevel::Debug}) {
                if (value == log_level_name(level)) {
                    options.log_level = level;
                    found = true;
                }
            }
            if (!found) return bad("expected error, warn, info or debug");
        }
    }
    // Checked after the loop, so the options may come in any order. An empty value for either path
    // counts as missing.
    if (!options.help && (options.genesis.empty() || options.key.empty()))
        return std::unexpected("--genesis and --key are required (see bnvd --help)");
    return options;
}

}  // namespace bnv::node
