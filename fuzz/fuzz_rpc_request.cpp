// The daemon's JSON-RPC request reader and dispatcher over any body. Every body
// gets no response (notifications only) or one that is JSON: a response object
// (or an array of them) with "jsonrpc" "2.0", an id, and exactly one of a result
// and an error with a standard code; no response holds a raw control byte.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cases.hpp"
#include "rpc/json_rpc.hpp"

namespace {

using bnv::rpc::Json;

const bnv::rpc::Dispatcher& dispatcher() {
    static const bnv::rpc::Dispatcher d = [] {
        bnv::rpc::Dispatcher made;
        made.add("echo", [](const Json& params) -> std::expected<Json, bnv::rpc::RpcError> {
            return params;
        });
        made.add("refuse", [](const Json&) -> std::expected<Json, bnv::rpc::RpcError> {
            return std::unexpected(
                bnv::rpc::RpcError{bnv::rpc::ErrorCode::InvalidParams, "refused", std::nullopt});
        });
        return made;
    }();
    return d;
}

void check_response(const Json& response) {
    FUZZ_CHECK(response.is_object());
    FUZZ_CHECK(response.at("jsonrpc") == "2.0");
    const Json& id = response.at("id");
    FUZZ_CHECK(
        id.is_null() || id.is_number() ||
        (id.is_string() && id.get_ref<const std::string&>().size() <= bnv::rpc::kMaxIdLength));
    FUZZ_CHECK(response.contains("result") != response.contains("error"));
    if (response.contains("error")) {
        const int code = response.at("error").at("code").get<int>();
        FUZZ_CHECK(code == -32700 || code == -32600 || code == -32601 || code == -32602 ||
                   code == -32603);
        FUZZ_CHECK(response.at("error").at("message").is_string());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto text = dispatcher().handle(body);
    if (!text) return 0;
    for (const char c : *text) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
    const Json response = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(!response.is_discarded());
    if (response.is_array()) {
        FUZZ_CHECK(!response.empty() && response.size() <= bnv::rpc::kMaxBatch);
        for (const Json& r : response) check_response(r);
    } else {
        check_response(response);
    }
    return 0;
}
