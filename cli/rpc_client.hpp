#pragma once
// The tool's client of a node's JSON-RPC 2.0 over HTTP (the methods of bnvd): one
// POST / per call, with timeouts on connecting, reading and writing and a bound
// on the answer's size. Nothing secret goes through it: transactions are signed
// before they are sent, and no key or seed is ever part of a request.
//
// Built only with the HTTP client library (cpp-httplib), on the systems the
// daemon builds on; the tool's other commands do without it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "bnv/json.hpp"

namespace bnv::cli {

inline constexpr std::string_view kDefaultRpcUrl = "http://127.0.0.1:8545";

struct RpcEndpoint {
    std::string host;  // a name or an IPv4 address, or an IPv6 address without brackets
    std::uint16_t port = 0;
    std::string url;  // "http://HOST:PORT", for messages
};

// Only "http://HOST:PORT", optionally with a final "/": HOST a name, an IPv4
// address or an IPv6 address in brackets, PORT 1..65535. Refused, with the reason:
// another scheme (https included: the node serves plain HTTP on a local address),
// no port, a user, a path, a query or a fragment.
[[nodiscard]] std::expected<RpcEndpoint, std::string> parse_rpc_url(std::string_view url);

struct RpcLimits {
    std::chrono::milliseconds timeout{10'000};  // connecting, and each read and write
    std::size_t max_response = std::size_t{16} << 20;
};

// Why a call gave no result.
struct RpcFailure {
    enum class Kind {
        Transport,  // no answer: cannot connect, timed out, connection lost
        Response,   // an answer that is no JSON-RPC response to the call
        Refused,    // the node's error object
    };
    Kind kind = Kind::Transport;
    std::int64_t code = 0;  // Refused: the error object's code
    std::string text;       // for people; outside text in it is quoted
};

// One connection to one node (kept open between calls). Not thread-safe: a
// thread uses a client of its own.
class RpcClient {
public:
    RpcClient(RpcEndpoint endpoint, RpcLimits limits);
    RpcClient(const RpcClient&) = delete;
    RpcClient& operator=(const RpcClient&) = delete;
    ~RpcClient();

    [[nodiscard]] const RpcEndpoint& endpoint() const noexcept;

    // Calls `method` with `params` (a JSON array) and gives the response's result.
    // The response must be a JSON-RPC 2.0 response carrying this call's id (an
    // error object may carry null, as the node's refusals of a request's size or
    // rate do) and at most max_response bytes.
    [[nodiscard]] std::expected<json::Document, RpcFailure> call(std::string_view method,
                                                                 const json::Json& params);

    // call(), with a failure thrown as OperationError (its text, prefixed with the
    // method's name).
    json::Document call_or_throw(std::string_view method, const json::Json& params);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace bnv::cli
