#pragma once
// The commands that talk to a node over JSON-RPC (bnv_cli_rpc): their table, their
// entry points, and the calls they share.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/handlers.hpp"
#include "cli/rpc_client.hpp"

namespace bnv::cli {

// chain head|block|account|validators|transaction, tx transfer and bench tx;
// main() adds them to the tool's table.
const std::vector<CommandSpec>& rpc_commands();

int run_chain_query(Invocation& in, Output& out);  // commands_rpc.cpp
int run_tx_transfer(Invocation& in, Output& out);  // commands_rpc.cpp
int run_bench_tx(Invocation& in, Output& out);     // bench_tx.cpp

// The node address `url` (the text of an --rpc value): UsageError naming
// `option` when parse_rpc_url refuses it.
RpcEndpoint endpoint_of(std::string_view url, std::string_view option = "--rpc");
// --timeout SECONDS (1..3600, default 10) and --max-input as a client's limits.
RpcLimits limits_of(const Invocation& in);

// What bnv_status says, in the fields the tool uses.
struct NodeStatus {
    std::string chain_id;
    std::uint64_t height = 0;
    std::uint64_t base_fee = 0;  // base units per gas, of the next block
    std::uint64_t gas_per_transaction = 0;
};
NodeStatus node_status(RpcClient& client);
// The nonce bnv_getAccount gives for `address` (0 for an unknown account).
std::uint64_t node_nonce(RpcClient& client, const std::string& address);

// Member `key` of a method's result as a T; OperationError naming the method and
// the member when it is missing or of another form.
template <typename T>
T result_member(const json::Document& result, std::string_view method, std::string_view key) {
    try {
        if (!result.is_object()) throw json::InputError("$: not an object");
        const auto found = result.find(std::string(key));
        if (found == result.end())
            throw json::InputError(json::member_path("$", key) + ": missing");
        return json::read<T>(*found, json::member_path("$", key));
    } catch (const json::InputError& error) {
        throw OperationError(std::string(method) + " gave an unexpected result: " + error.what());
    }
}

}  // namespace bnv::cli
