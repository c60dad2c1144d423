/*
 * Turns a node address into an endpoint and carries JSON-RPC calls to it over one HTTP client.
 * parse_rpc_url checks and normalises the address that a client is then built on. Each call
 * numbers its request, gathers the answer under a size limit, and then sorts the outcome in a
 * fixed order: too large, no answer, not JSON-RPC, refused by the node, or a result. call_or_throw
 * wraps the same path for callers that want an exception.
 */
#include "cli/rpc_client.hpp"

#include <httplib.h>

#include <algorithm>
#include <charconv>

#include "cli/command_line.hpp"

namespace bnv::cli {

namespace {

constexpr std::string_view kScheme = "http://";
// The most bytes of a node's error text shown.
constexpr std::size_t kMaxShownError = 400;

// Leaves out ':' on purpose, so that an IPv6 address without brackets is refused as a host instead
// of being split at its last colon.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

bool is_ipv6_char(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
           c == '.';
}

RpcFailure failure(RpcFailure::Kind kind, std::string text) { return {kind, 0, std::move(text)}; }

// A node's text as a message shows it: quoted, and cut when long.
std::string shown(std::string_view text) {
    // The limit counts bytes before quoting: a text of 401 bytes shows its first 400 and the
    // "(cut)" mark.
    if (text.size() <= kMaxShownError) return quote_text(text);
    return quote_text(text.substr(0, kMaxShownError)) + " (cut)";
}

// Gives "CODE MESSAGE", with ": DATA" added when the object has data, for example -32000 followed
// by the quoted message. An empty string means that code or message is missing or of the wrong
// type; call() relies on that before it reads the code itself.
std::string error_text(const json::Document& error) {
    std::string text;
    const auto code = error.find("code");
    const auto message = error.find("message");
    if (code == error.end() || !code->is_number_integer() || message == error.end() ||
        !message->is_string())
        return {};
    text = std::to_string(code->get<std::int64_t>()) + " " + shown(message->get<std::string>());
    if (const auto data = error.find("data"); data != error.end()) {
        text += ": ";
        text += shown(data->is_string() ? data->get<std::string>() : data->dump());
    }
    return text;
}

}  // namespace

std::expected<RpcEndpoint, std::string> parse_rpc_url(std::string_view url) {
    if (url.starts_with("https://"))
        return std::unexpected(
            std::string("https is not offered: the node serves plain HTTP (http://HOST:PORT)"));
    if (!url.starts_with(kScheme)) return std::unexpected(std::string("expected http://HOST:PORT"));
    std::string_view rest = url.substr(kScheme.size());
    if (rest.ends_with('/')) rest.remove_suffix(1);
    if (rest.find_first_of("/?#") != std::string_view::npos)
        return std::unexpected(std::string("expected http://HOST:PORT without a path or query"));
    if (rest.find('@') != std::string_view::npos)
        return std::unexpected(std::string("expected http://HOST:PORT without a user"));

    RpcEndpoint endpoint;
    std::string_view port;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        // close == 1 is the empty "[]". The one-character substr is empty when nothing follows the
        // bracket, so a missing port is caught here without reading past the end.
        if (close == std::string_view::npos || close == 1 || rest.substr(close + 1, 1) != ":")
            return std::unexpected(std::string("expected http://[IPV6]:PORT"));
        const std::string_view host = rest.substr(1, close - 1);
        if (!std::all_of(host.begin(), host.end(), is_ipv6_char))
            return std::unexpected(std::string("not an IPv6 address in the brackets"));
        endpoint.host = std::string(host);
        port = rest.substr(close + 2);
    } else {
        // Splitting at the last colon leaves any earlier one in the host, where is_name_char
        // refuses it: "::1:80" gives the host "::1" and fails.
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos)
            return std::unexpected(std::string("expected http://HOST:PORT: the port is missing"));
        const std::string_view host = rest.substr(0, colon);
        if (host.empty() || !std::all_of(host.begin(), host.end(), is_name_char))
            return std::unexpected(std::string("expected a host name or address before the port"));
        endpoint.host = std::string(host);
        port = rest.substr(colon + 1);
    }
    unsigned number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    // Demands digits throughout, so signs and spaces are refused. A number too large for unsigned
    // fails through ec, and one such as 70000 through the range test, which makes the cast below
    // lossless.
    const bool digits = !port.empty() && std::all_of(port.begin(), port.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || ec != std::errc() || end != port.data() + port.size() || number == 0 ||
        number > 65535)
        return std::unexpected(std::string("expected a port from 1 to 65535"));
    endpoint.port = static_cast<std::uint16_t>(number);
    const bool bracketed = endpoint.host.find(':') != std::string::npos;
    endpoint.url = std::string(kScheme) + (bracketed ? "[" + endpoint.host + "]" : endpoint.host) +
                   ":" + std::to_string(endpoint.port);
    return endpoint;
}

// The order of the members matters: client is initialised from endpoint, which must already have
// taken over the moved argument, so endpoint has to stay declared before it.
struct RpcClient::Impl {
    RpcEndpoint endpoint;
    RpcLimits limits;
    httplib::Client client;
    std::uint64_t next_id = 0;

    Impl(RpcEndpoint e, RpcLimits l)
        : endpoint(std::move(e)), limits(l), client(endpoint.host, endpoint.port) {
        client.set_connection_timeout(limits.timeout);
        client.set_read_timeout(limits.timeout);
        client.set_write_timeout(limits.timeout);
        client.set_keep_alive(true);
        // A request goes out as a header write and a body write: without this the
        // body waits for the server's delayed ACK on every call.
        client.set_tcp_nodelay(true);
        // A redirect is not followed; it comes back as the answer and has to pass the same checks
        // in call() as any other.
        client.set_follow_location(false);
    }
};

RpcClient::RpcClient(RpcEndpoint endpoint, RpcLimits limits)
    : m(std::make_unique<Impl>(std::move(endpoint), limits)) {}

// Defined here, where Impl is complete, because the unique_ptr's deleter needs the full type.
RpcClient::~RpcClient() = default;

const RpcEndpoint& RpcClient::endpoint() const noexcept { return m->endpoint; }

std::expected<json::Document, RpcFailure> RpcClient::call(std::string_view method,
                                                          const json::Json& params) {
    // Ids start at 1 and grow by one per call, also when a call fails, so a late answer to an
    // earlier request does not match.
    const std::uint64_t id = ++m->next_id;
    json::Json request = json::Json::object();
    request["jsonrpc"] = "2.0";
    request["id"] = id;
    request["method"] = std::string(method);
    request["params"] = params;

    httplib::Request http;
    http.method = "POST";
    http.path = "/";
    http.body = request.dump();
    http.set_header("Content-Type", "application/json");
    std::string body;
    bool too_large = false;
    const std::size_t limit = m->limits.max_response;
    http.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
        // body never exceeds limit, so the subtraction cannot wrap, whereas adding the sizes
        // could. With a limit of 10 and 8 bytes held, a chunk of 3 is refused. Returning false
        // aborts the transfer.
        if (size > limit - body.size()) {
            too_large = true;
            return false;
        }
        body.append(data, size);
        return true;
    };
    const httplib::Result result = m->client.send(http);
    const std::string& url = m->endpoint.url;
    // Tested before the result, because the aborted transfer also makes send() report an error,
    // which would otherwise be shown as a transport failure.
    if (too_large)
        return std::unexpected(failure(RpcFailure::Kind::Response,
                                       url + " answered more than " + std::to_string(limit) +
                                           " bytes (--max-input raises the limit)"));
    if (!result) {
        const httplib::Error error = result.error();
        const std::string why =
            error == httplib::Error::Connection          ? "cannot connect (nothing listening?)"
            : error == httplib::Error::ConnectionTimeout ? "connecting timed out"
            : error == httplib::Error::Read  ? "no answer in time, or the connection was lost"
            : error == httplib::Error::Write ? "the connection was lost while sending"
                                             : httplib::to_string(error);
        return std::unexpected(failure(RpcFailure::Kind::Transport, url + ": " + why));
    }

    const int status = result->status;
    const auto unexpected = [&](const std::string& why) {
        return std::unexpected(
            failure(RpcFailure::Kind::Response, url + " gave no JSON-RPC response (" + why + ")"));
    };
    auto document = json::parse(body);
    if (!document || !document->is_object())
        return unexpected("HTTP status " + std::to_string(status) +
                          (document ? ", a body that is no object" : ", a body that is no JSON"));
    const auto version = document->find("jsonrpc");
    const auto answer_id = document->find("id");
    if (version == document->end() || *version != "2.0" || answer_id == document->end())
        return unexpected("HTTP status " + std::to_string(status) + ", no JSON-RPC 2.0 object");
    // The id must come back as the same unsigned number; the string "1" does not match 1.
    const bool our_id = answer_id->is_number_unsigned() && answer_id->get<std::uint64_t>() == id;
    // Looked at before the HTTP status, so a node that sends its error object with a status such
    // as 429 is still reported as Refused, with its code. An object holding both error and result
    // counts as an error.
    if (const auto error = document->find("error"); error != document->end()) {
        if (!(our_id || answer_id->is_null()) || !error->is_object())
            return unexpected("an error object for another request");
        std::string text = error_text(*error);
        if (text.empty()) return unexpected("an error object without code and message");
        RpcFailure refused{RpcFailure::Kind::Refused, (*error)["code"].get<std::int64_t>(),
                           "the node refused: " + text};
        return std::unexpected(std::move(refused));
    }
    const auto value = document->find("result");
    if (value == document->end() || !our_id) return unexpected("no result for this request");
    // Reached only by a well-formed result for this id; even that is turned down under any status
    // but 200.
    if (status != 200) return unexpected("HTTP status " + std::to_string(status));
    return json::Document(std::move(*value));
}

json::Document RpcClient::call_or_throw(std::string_view method, const json::Json& params) {
    auto result = call(method, params);
    // Only the text survives in the exception. A caller that must tell a refusal from a lost
    // connection needs call(), whose failure keeps kind and code.
    if (!result) throw OperationError(std::string(method) + ": " + result.error().text);
    return *std::move(result);
}

}  // namespace bnv::cli
