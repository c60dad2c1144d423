// The JSON-RPC reader and dispatcher: malformed bodies and requests get the
// standard error objects, handlers get their params, batches and notifications
// answer as JSON-RPC 2.0 says, and no response carries raw control bytes.
#include "rpc/json_rpc.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace bnv::rpc {
namespace {

// The notify handler keeps a pointer to this object, so a Fixture has to stay where it was built;
// the atomic member already rules out copying and moving it.
struct Fixture {
    Dispatcher dispatcher;
    // Counts the runs of the notify handler. A notification gives no response, so this count is
    // how the tests see that its handler ran.
    std::atomic<int> notified{0};

    Fixture() {
        dispatcher.add("echo",
                       [](const Json& params) -> std::expected<Json, RpcError> { return params; });
        dispatcher.add("add", [](const Json& params) -> std::expected<Json, RpcError> {
            // The size check comes before the indexing, so params of [1] are refused without
            // params[1] being read. The "invalid params" row relies on this and expects -32602.
            if (!params.is_array() || params.size() != 2 || !params[0].is_number_integer() ||
                !params[1].is_number_integer())
                return std::unexpected(
                    RpcError{ErrorCode::InvalidParams, "expected two integers", std::nullopt});
            return params[0].get<std::int64_t>() + params[1].get<std::int64_t>();
        });
        dispatcher.add("throws", [](const Json&) -> std::expected<Json, RpcError> {
            // The text ends in a raw control byte, so a response that copied it unescaped would
            // fail has_raw_control_bytes().
            throw std::runtime_error("secret detail \x01");
        });
        dispatcher.add("notify", [this](const Json&) -> std::expected<Json, RpcError> {
            ++notified;
            return nullptr;
        });
    }
};

// The cast matters where char is signed: the UTF-8 byte 0xEF would be -17 there and count as below
// 0x20. Tabs and newlines count as control bytes too, so a response passes only when written on a
// single line.
bool has_raw_control_bytes(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20) return true;
    return false;
}

TEST(JsonRpc, MalformedRequestsGetTheStandardErrors) {
    struct Case {
        const char* name;
        std::string body;
        int code;
        // Null when the body does not parse, is refused as a whole or carries an unusable id;
        // otherwise the id that the request sent.
        Json id;  // of the error response
    };
    // This is valid JSON, 100 arrays deep, so the expected code is -32600 for the depth and not
    // -32700 for the syntax. The answer is a single error object, not a batch with one bad entry.
    const std::string nested = std::string(100, '[') + std::string(100, ']');
    // The string alone fills kMaxBodySize, so the text around it takes the body over the limit. It
    // would otherwise be a good echo call with id 1, yet the row expects a null id: the refusal
    // comes before the id is used.
    const std::string huge = R"({"jsonrpc":"2.0","method":"echo","id":1,"params":[")" +
                             std::string(kMaxBodySize, 'a') + "\"]}";
    const Case cases[] = {
        {"empty body", "", -32700, nullptr},
        {"bad JSON", "{\"jsonrpc\":", -32700, nullptr},
        {"trailing garbage", R"({"jsonrpc":"2.0","method":"echo","id":1} x)", -32700, nullptr},
        {"not UTF-8", "{\"jsonrpc\":\"2.0\",\"method\":\"\xff\",\"id\":1}", -32700, nullptr},
        {"raw control byte in a string", "{\"jsonrpc\":\"2.0\",\"method\":\"a\x01\",\"id\":1}",
         -32700, nullptr},
        {"number", "42", -32600, nullptr},
        {"string", "\"call\"", -32600, nullptr},
        {"empty batch", "[]", -32600, nullptr},
        {"nested too deep", nested, -32600, nullptr},
        {"too large", huge, -32600, nullptr},
        {"no version", R"({"method":"echo","id":1})", -32600, 1},
        {"old version", R"({"jsonrpc":"1.0","method":"echo","id":1})", -32600, 1},
        {"version as number", R"({"jsonrpc":2.0,"method":"echo","id":"a"})", -32600, "a"},
        {"no method", R"({"jsonrpc":"2.0","id":2})", -32600, 2},
        {"method as number", R"({"jsonrpc":"2.0","method":7,"id":2})", -32600, 2},
        {"method too long",
         R"({"jsonrpc":"2.0","id":2,"method":")" + std::string(kMaxMethodLength + 1, 'm') + "\"}",
         -32600, 2},
        {"params as string", R"({"jsonrpc":"2.0","method":"echo","params":"x","id":3})", -32600, 3},
        {"params as number", R"({"jsonrpc":"2.0","method":"echo","params":1,"id":3})", -32600, 3},
        {"id as object", R"({"jsonrpc":"2.0","method":"echo","id":{}})", -32600, nullptr},
        {"id as array", R"({"jsonrpc":"2.0","method":"echo","id":[1]})", -32600, nullptr},
        {"id as boolean", R"({"jsonrpc":"2.0","method":"echo","id":true})", -32600, nullptr},
        {"id too long",
         R"({"jsonrpc":"2.0","method":"echo","id":")" + std::string(kMaxIdLength + 1, 'i') + "\"}",
         -32600, nullptr},
        {"unknown method", R"({"jsonrpc":"2.0","method":"nope","id":"x"})", -32601, "x"},
        {"unknown method with a control byte", R"({"jsonrpc":"2.0","method":"a\u0001","id":4})",
         -32601, 4},
        {"reserved method", R"({"jsonrpc":"2.0","method":"rpc.discover","id":4})", -32601, 4},
        {"invalid params", R"({"jsonrpc":"2.0","method":"add","params":[1],"id":5})", -32602, 5},
        {"handler throws", R"({"jsonrpc":"2.0","method":"throws","id":6})", -32603, 6},
    };
    Fixture f;
    // One dispatcher answers every row, so a refused request must leave nothing behind that
    // changes the next answer.
    for (const Case& c : cases) {
        const auto response = f.dispatcher.handle(c.body);
        ASSERT_TRUE(response.has_value()) << c.name;
        EXPECT_FALSE(has_raw_control_bytes(*response)) << c.name;
        // The same bound holds for short and oversized requests, so an error may not grow with the
        // input it refuses.
        EXPECT_LT(response->size(), 512U) << c.name;
        const Json value = Json::parse(*response);
        EXPECT_EQ(value["jsonrpc"], "2.0") << c.name;
        EXPECT_EQ(value["id"], c.id) << c.name;
        EXPECT_EQ(value["error"]["code"], c.code) << c.name << ": " << *response;
        EXPECT_TRUE(value["error"]["message"].is_string()) << c.name;
        EXPECT_FALSE(value.contains("result")) << c.name;
    }
}

TEST(JsonRpc, HandlersGetTheirParamsAndTheIdComesBack) {
    struct Case {
        const char* name;
        std::string body;
        Json id;
        Json result;
    };
    // Twice the 100 levels refused in the test above, but inside a string: a depth count that
    // ignored quoting would refuse this call.
    const std::string deep_in_string = std::string(200, '[');
    // Absent params reach the handler as an empty array, which echo returns as []. An id of null
    // still makes a request that is answered, unlike an absent id, which makes a notification.
    const Case cases[] = {
        {"array params", R"({"jsonrpc":"2.0","method":"add","params":[2,40],"id":1})", 1, 42},
        {"object params", R"({"id":"k","params":{"a":[1]},"method":"echo","jsonrpc":"2.0"})", "k",
         Json{{"a", {1}}}},
        {"no params", R"({"jsonrpc":"2.0","method":"echo","id":-7})", -7, Json::array()},
        {"null id", R"({"jsonrpc":"2.0","method":"add","params":[1,1],"id":null})", nullptr, 2},
        {"fractional id", R"({"jsonrpc":"2.0","method":"add","params":[0,0],"id":1.5})", 1.5, 0},
        {"brackets inside a string",
         R"({"jsonrpc":"2.0","method":"echo","params":[")" + deep_in_string + R"("],"id":2})", 2,
         Json::array({deep_in_string})},
        {"control byte escaped in the result",
         R"({"jsonrpc":"2.0","method":"echo","params":["a\u0001"],"id":3})", 3,
         Json::array({"a\x01"})},
        {"other members ignored", R"({"jsonrpc":"2.0","method":"add","params":[1,2],"id":4,"x":0})",
         4, 3},
    };
    Fixture f;
    for (const Case& c : cases) {
        const auto response = f.dispatcher.handle(c.body);
        ASSERT_TRUE(response.has_value()) << c.name;
        EXPECT_FALSE(has_raw_control_bytes(*response)) << c.name;
        const Json value = Json::parse(*response);
        EXPECT_EQ(value["id"], c.id) << c.name;
        EXPECT_EQ(value["result"], c.result) << c.name << ": " << *response;
        EXPECT_FALSE(value.contains("error")) << c.name;
    }
}

TEST(JsonRpc, NotificationsAndBatches) {
    Fixture f;
    // A notification runs its handler and gets no response, even when it fails.
    EXPECT_EQ(f.dispatcher.handle(R"({"jsonrpc":"2.0","method":"notify"})"), std::nullopt);
    // Read right after handle() returns, so the handler must have run within the call and not
    // later.
    EXPECT_EQ(f.notified, 1);
    EXPECT_EQ(f.dispatcher.handle(R"({"jsonrpc":"2.0","method":"nope"})"), std::nullopt);
    // A request that is not valid is answered, since it is not known to be a
    // notification.
    EXPECT_TRUE(f.dispatcher.handle(R"({"jsonrpc":"2.0","method":5})").has_value());

    // Four entries give three responses in the order of the requests: the sum, the refusal of 7,
    // which is no object and so has a null id, and the unknown method. The notification between
    // them leaves no gap.
    const auto batch =
        f.dispatcher.handle(R"([{"jsonrpc":"2.0","method":"add","params":[1,2],"id":1},)"
                            R"({"jsonrpc":"2.0","method":"notify"}, 7,)"
                            R"({"jsonrpc":"2.0","method":"nope","id":"z"}])");
    ASSERT_TRUE(batch.has_value());
    const Json responses = Json::parse(*batch);
    ASSERT_TRUE(responses.is_array());
    ASSERT_EQ(responses.size(), 3U);
    EXPECT_EQ(responses[0]["result"], 3);
    EXPECT_EQ(responses[1]["error"]["code"], -32600);
    EXPECT_EQ(responses[1]["id"], nullptr);
    EXPECT_EQ(responses[2]["error"]["code"], -32601);
    EXPECT_EQ(responses[2]["id"], "z");
    EXPECT_EQ(f.notified, 2);

    // A batch of notifications alone gets no response at all, not an empty array. Its handler does
    // run, which takes the count from 2 to 3.
    EXPECT_EQ(f.dispatcher.handle(R"([{"jsonrpc":"2.0","method":"notify"}])"), std::nullopt);
    std::string too_many = "[";
    // The <= makes kMaxBatch + 1 entries, one over the limit; the comma goes before each entry but
    // the first.
    for (std::size_t i = 0; i <= kMaxBatch; ++i)
        too_many += std::string(i ? "," : "") + R"({"jsonrpc":"2.0","method":"notify"})";
    too_many += "]";
    // The whole batch gets one error object, although each of its entries alone would go
    // unanswered.
    const Json refused = Json::parse(f.dispatcher.handle(too_many).value());
    EXPECT_EQ(refused["error"]["code"], -32600);
    EXPECT_EQ(f.notified, 3);  // the refused batch ran nothing
}

// The byte 0xff cannot occur in UTF-8. The response must carry U+FFFD (EF BF BD) in its place and
// keep the characters on both sides.
TEST(JsonRpc, ResponsesWithBadUtf8FromAHandlerAreStillWritten) {
    Dispatcher dispatcher;
    dispatcher.add("bytes", [](const Json&) -> std::expected<Json, RpcError> {
        // The literal is split because a hex escape takes every hex digit after it: "\xffb" would
        // be read as one value too large for a char.
        return std::string(
            "a\xff"
            "b");
    });
    const auto response = dispatcher.handle(R"({"jsonrpc":"2.0","method":"bytes","id":1})");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(Json::parse(*response)["result"],
              "a\xEF\xBF\xBD"
              "b");
}

}  // namespace
}  // namespace bnv::rpc
