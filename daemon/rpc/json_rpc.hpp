#pragma once
// JSON-RPC 2.0 over any transport: reading a request body, checking each request,
// calling the handler registered for its method, and writing the response body.
// No HTTP here; http_server.hpp carries these bodies over HTTP.
//
// What goes back to a client never holds raw bytes of its request: error messages
// are fixed texts, and the only value echoed is the request's id, which must be a
// number, null, or a string of at most kMaxIdLength bytes (a JSON string as the
// parser checked it, written back escaped).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace bnv::rpc {

using Json = nlohmann::json;

// The standard error codes of JSON-RPC 2.0.
enum class ErrorCode : std::int32_t {
    ParseError = -32700,
    InvalidRequest = -32600,
    MethodNotFound = -32601,
    InvalidParams = -32602,
    InternalError = -32603,
    // Server errors (-32000 to -32099) of this server.
    RateLimited = -32000,
    TransactionRefused = -32001,  // the pool refused it; the reason is the error's data
    Busy = -32002,                // the validator did not get to the request in time
};

struct RpcError {
    ErrorCode code = ErrorCode::InternalError;
    std::string message;
    std::optional<Json> data;

    friend bool operator==(const RpcError&, const RpcError&) = default;
};

// Limits of the reader: a body of at most kMaxBodySize bytes, arrays and objects
// nested at most kMaxDepth deep, at most kMaxBatch requests in a batch.
inline constexpr std::size_t kMaxBodySize = 1u << 20;
inline constexpr std::size_t kMaxDepth = 64;
inline constexpr std::size_t kMaxBatch = 100;
inline constexpr std::size_t kMaxIdLength = 128;
inline constexpr std::size_t kMaxMethodLength = 128;

// One checked request. A notification (no "id" member) gets no response.
struct Request {
    std::optional<Json> id;  // nothing: a notification
    std::string method;
    Json params;  // an array or an object; an empty array when absent
};

// The JSON value of a body, refused with ParseError when it is not JSON, and with
// InvalidRequest when it is over kMaxBodySize or nested deeper than kMaxDepth.
[[nodiscard]] std::expected<Json, RpcError> parse_body(std::string_view body);

// Checks one request object: "jsonrpc" exactly "2.0", "method" a string of at
// most kMaxMethodLength bytes, "params" (when present) an array or object, "id"
// (when present) a number, null or a string of at most kMaxIdLength bytes; other
// members are ignored. Refused with InvalidRequest. `id` is set to the request's id as soon as it
// is read, so that the error response can carry it; it stays null when the id itself is refused.
[[nodiscard]] std::expected<Request, RpcError> read_request(const Json& value, Json& id);

// {"jsonrpc":"2.0","id":id,"result":result} and {"jsonrpc":"2.0","id":id,"error":{...}}.
[[nodiscard]] Json result_response(const Json& id, Json result);
[[nodiscard]] Json error_response(const Json& id, const RpcError& error);
// The text of a response; strings that are not UTF-8 (from a handler) are written
// with U+FFFD in place of the bad bytes.
[[nodiscard]] std::string dump(const Json& value);

// A method's handler: takes the params (array or object), gives a result or an
// error. InvalidParams is the error for params it cannot use. An exception that
// escapes a handler becomes InternalError, with no text of it sent.
using Handler = std::function<std::expected<Json, RpcError>(const Json& params)>;

// Methods by name. Register every method before handling requests; handle() is
// then safe to call from several threads (the handlers themselves must be).
class Dispatcher {
public:
    // Registers (or replaces) the handler of `method`.
    void add(std::string method, Handler handler);

    // The response body to a request body, or nothing when the body holds only
    // notifications. A batch (a JSON array) of 1..kMaxBatch requests gets an array
    // of the responses of its non-notifications, in request order.
    [[nodiscard]] std::optional<std::string> handle(std::string_view body) const;

    // The response to one request value (an object), nothing for a notification.
    [[nodiscard]] std::optional<Json> handle_value(const Json& value) const;

private:
    std::map<std::string, Handler, std::less<>> m_handlers;
};

}  // namespace bnv::rpc
