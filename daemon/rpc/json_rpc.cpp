// JSON-RPC 2.0 requests and responses.
#include "rpc/json_rpc.hpp"

#include <utility>

namespace bnv::rpc {

namespace {

RpcError invalid_request(std::string message) {
    // The empty third member means error_response writes no "data" for these errors.
    return {ErrorCode::InvalidRequest, std::move(message), std::nullopt};
}

// Whether arrays and objects in `body` nest deeper than kMaxDepth. Brackets inside
// strings do not count. The scan runs before the parser, so a deeply nested body
// is refused before anything is built from it; its answer on text that is no JSON
// does not matter, since the parser then refuses it.
bool nested_too_deep(std::string_view body) noexcept {
    // With kMaxDepth at 64, the 64th open bracket still passes and the 65th gives true at once, so
    // the rest of the body is not scanned.
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : body) {
        if (in_string) {
            // The character after a backslash is skipped whatever it is. In "a\"]" the escaped
            // quote therefore does not end the string, and the bracket after it is not counted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth is unsigned, so a stray closing bracket at depth 0 must be ignored or the
            // count would wrap to a huge value.
            --depth;
        }
    }
    return false;
}

bool valid_id(const Json& id) noexcept {
    // Any JSON number passes, fractions included.
    if (id.is_null() || id.is_number()) return true;
    // The length is that of the decoded string: an id written as \n counts one byte, not two.
    return id.is_string() && id.get_ref<const std::string&>().size() <= kMaxIdLength;
}

}  // namespace

std::expected<Json, RpcError> parse_body(std::string_view body) {
    // The size check comes first, so the depth scan never runs over more than kMaxBodySize bytes.
    if (body.size() > kMaxBodySize) return std::unexpected(invalid_request("request too large"));
    if (nested_too_deep(body)) return std::unexpected(invalid_request("request nested too deeply"));
    // No exceptions: a parse failure gives a discarded value. The parser's own
    // message quotes the input, so it is not passed on.
    Json value = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::unexpected(RpcError{ErrorCode::ParseError, "parse error", std::nullopt});
    return value;
}

std::expected<Request, RpcError> read_request(const Json& value, Json& id) {
    // Cleared before the first check, so a caller that reuses its variable cannot answer with the
    // id of an earlier request.
    id = nullptr;
    if (!value.is_object()) return std::unexpected(invalid_request("request is not an object"));
    Request request;
    // An absent id leaves request.id empty, while "id": null stores a JSON null in it. The second
    // is a request that expects a response, the first a notification.
    if (const auto found = value.find("id"); found != value.end()) {
        if (!valid_id(*found))
            return std::unexpected(invalid_request("id must be a number, null or a short string"));
        // Stored twice: the out parameter outlives a refusal by the checks below, and request.id
        // tells the dispatcher whether to answer.
        id = *found;
        request.id = *found;
    }
    const auto version = value.find("jsonrpc");
    if (version == value.end() || !version->is_string() ||
        version->get_ref<const std::string&>() != "2.0")
        return std::unexpected(invalid_request("jsonrpc must be \"2.0\""));
    const auto method = value.find("method");
    if (method == value.end() || !method->is_string())
        return std::unexpected(invalid_request("method must be a string"));
    if (method->get_ref<const std::string&>().size() > kMaxMethodLength)
        return std::unexpected(invalid_request("method name too long"));
    request.method = method->get<std::string>();
    if (const auto params = value.find("params"); params != value.end()) {
        if (!params->is_array() && !params->is_object())
            return std::unexpected(invalid_request("params must be an array or an object"));
        request.params = *params;
    } else {
        // Handlers can thus rely on getting an array or an object, never null.
        request.params = Json::array();
    }
    return request;
}

Json result_response(const Json& id, Json result) {
    // A braced list of pairs that start with a string becomes a JSON object, not an array.
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json error_response(const Json& id, const RpcError& error) {
    Json body{{"code", static_cast<std::int32_t>(error.code)}, {"message", error.message}};
    if (error.data) body["data"] = *error.data;
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(body)}};
}

std::string dump(const Json& value) {
    // The replace handler matters: the library's default throws on invalid UTF-8, which would
    // escape from handle(). An indent of -1 puts the text on one line.
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

void Dispatcher::add(std::string method, Handler handler) {
    m_handlers.insert_or_assign(std::move(method), std::move(handler));
}

std::optional<Json> Dispatcher::handle_value(const Json& value) const {
    Json id;
    auto request = read_request(value, id);
    // A malformed request is answered even without an id, since it only counts as a notification
    // once it has passed the checks: {"method":"x"} gets an error with a null id.
    if (!request) return error_response(id, request.error());
    const auto handler = m_handlers.find(request->method);
    std::expected<Json, RpcError> result;
    if (handler == m_handlers.end()) {
        result = std::unexpected(RpcError{ErrorCode::MethodNotFound, "method not found", {}});
    } else {
        try {
            result = handler->second(request->params);
        } catch (...) {
            result = std::unexpected(RpcError{ErrorCode::InternalError, "internal error", {}});
        }
    }
    // Tested after the call, so a notification still runs its handler. Its result, its error or an
    // unknown method is dropped here.
    if (!request->id) return std::nullopt;
    if (!result) return error_response(*request->id, result.error());
    return result_response(*request->id, std::move(*result));
}

std::optional<std::string> Dispatcher::handle(std::string_view body) const {
    auto value = parse_body(body);
    // No request was read yet, so there is no id to echo.
    if (!value) return dump(error_response(nullptr, value.error()));
    if (!value->is_array()) {
        auto response = handle_value(*value);
        if (!response) return std::nullopt;
        return dump(*response);
    }
    // Either case gives one error object, not an array, and no entry of the batch is run.
    if (value->empty() || value->size() > kMaxBatch)
        return dump(error_response(
            nullptr, invalid_request(value->empty() ? "empty batch" : "batch too large")));
    Json responses = Json::array();
    // Entries run one after another on the calling thread. A bad entry adds its own error and does
    // not stop the rest: [1] gives an array with one InvalidRequest error.
    for (const Json& entry : *value)
        if (auto response = handle_value(entry)) responses.push_back(std::move(*response));
    // A batch of notifications alone gives nothing rather than the text "[]".
    if (responses.empty()) return std::nullopt;
    return dump(responses);
}

}  // namespace bnv::rpc
