// The validator's JSON-RPC methods. Parameters are positional (a JSON array).
// Blocks come from the store, which any thread may read; the head, the state, the
// pool and the network are the validator thread's, so those calls are posted to it.
//
//   bnv_status []                     chain id, head, round, peers, pool, next base fee
//   bnv_sendTransaction [hex]         submits Transaction::encode(); gives its tx_hash
//   bnv_getBlock [height | hash, full?]  the block and its certificate, or null;
//                                     full false: the header and the tx hashes only
//   bnv_getAccount [address]          balance, nonce and proof against the state root
//   bnv_getValidators []              address, stake and public key of each validator
//   bnv_getTransaction [tx_hash]      {"status": "pending"}, {"status": "finalized",
//                                     "height"}, or null when unknown
//   bnv_getBeacon [height]            the beacon that elected the block's proposer

#include <string>

#include "bnv/json_bft.hpp"
#include "bnv/json_ledger.hpp"
#include "node/validator_impl.hpp"

namespace bnv::node {

namespace {

using rpc::ErrorCode;
using rpc::Json;
using rpc::RpcError;
using Result = std::expected<Json, RpcError>;

RpcError invalid(std::string message) { return {ErrorCode::InvalidParams, std::move(message), {}}; }
RpcError busy() { return {ErrorCode::Busy, "validator busy, try again", {}}; }
// The message stays the same for every refusal; the particular reason travels in the error's data.
RpcError refused(std::string reason) {
    return {ErrorCode::TransactionRefused, "transaction refused", Json(std::move(reason))};
}
RpcError internal() { return {ErrorCode::InternalError, "internal error", {}}; }

// The result `answer` makes on the validator's thread, or "busy".
template <typename Answer>
Result on_validator_thread(Validator::Impl& node, Answer answer) {
    // For answers that are themselves Json. Handlers that must look at another type of answer
    // first call the node's own function directly and map a missing result to busy themselves.
    auto result = node.on_validator_thread(std::move(answer));
    if (!result) return std::unexpected(busy());
    return std::move(*result);
}

// The JSON of a record in the JSON form of the json library.
template <typename T>
Json to_json(const T& record) {
    return Json(json::write(record));
}

// params as an array of exactly `count` values.
std::expected<const Json*, RpcError> positional(const Json& params, std::size_t count,
                                                std::string_view usage) {
    // An object is refused even when it has the right number of members. The pointer returned
    // refers to the caller's params and is valid only as long as they are.
    if (!params.is_array() || params.size() != count)
        return std::unexpected(invalid(std::string(usage)));
    return &params;
}

// Sixty-four hex digits make exactly the 32 bytes of the digest, so the length is tested before
// the copy. Nothing is returned for any other value, which lets bnv_getBlock tell a hash from a
// malformed parameter.
std::optional<Bytes32> digest_param(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() != 64) return std::nullopt;
    const auto bytes = from_hex(text);
    if (!bytes) return std::nullopt;
    Bytes32 digest{};
    std::copy(bytes->begin(), bytes->end(), digest.begin());
    return digest;
}

// Negative numbers, fractions and numbers written as strings are not heights.
std::optional<std::uint64_t> height_param(const Json& value) {
    if (!value.is_number_unsigned()) return std::nullopt;
    return value.get<std::uint64_t>();
}

// The header at `height` (the genesis header at 0), nothing past the head.
std::expected<std::optional<BlockHeader>, RpcError> header_at(Validator::Impl& node,
                                                              std::uint64_t height) {
    // Height 0 is answered from the configuration without reading the store. For other heights an
    // error means that the store failed, while an empty optional means that it has no such block.
    if (height == 0) return node.config.genesis.header;
    auto block = node.store.block(height);
    if (!block) return std::unexpected(internal());
    if (!*block) return std::optional<BlockHeader>();
    return (*block)->header;
}

// Reads only the block given, the store and its certificates, so it runs on the calling thread.
// The certificate stays null for the genesis, and also when the store does not give one.
Json block_result(Validator::Impl& node, const Block& block, bool full) {
    Json result = Json::object();
    result["hash"] = to_hex(block.hash());
    if (full) {
        result["block"] = to_json(block);
    } else {
        result["header"] = to_json(block.header);
        Json hashes = Json::array();
        // The hash depends on the chain id, which is taken from the block's own header.
        for (const Transaction& tx : block.transactions)
            hashes.push_back(tx.tx_hash(block.header.chain_id));
        result["tx_hashes"] = std::move(hashes);
    }
    result["certificate"] = nullptr;
    if (block.header.height > 0) {
        auto certificate = node.store.certificate(block.header.height);
        if (certificate && *certificate) result["certificate"] = to_json(**certificate);
    }
    return result;
}

}  // namespace

// Each handler keeps a reference to the node, so the node must outlive every call made through its
// dispatcher. Handlers check their parameters before they post work, so a malformed request never
// takes the validator thread's time.
void register_rpc_methods(Validator::Impl& node) {
    rpc::Dispatcher& d = node.dispatcher;

    d.add("bnv_status", [&node](const Json& params) -> Result {
        if (auto p = positional(params, 0, "expected []"); !p) return std::unexpected(p.error());
        // Everything is read in one posted call, so that height, hash, round and pool size
        // describe the same moment.
        return on_validator_thread(node, [&node] {
            const BlockHeader& head = node.app->head();
            Json result = Json::object();
            result["chain_id"] = node.config.params.chain_id;
            result["height"] = head.height;
            result["head_hash"] = to_hex(head.hash());
            result["round"] = node.machine->round();
            // Without a network object the count is 0.
            result["peers"] = node.network ? node.network->connected_peers().size() : 0;
            result["pending"] = node.app->pending();
            // Derived from the gas the head block used, so this is the fee for the block after it.
            result["base_fee"] = base_fee_after(head.gas_used);
            result["gas_per_transaction"] = node.config.params.gas_per_transaction;
            return result;
        });
    });

    d.add("bnv_sendTransaction", [&node](const Json& params) -> Result {
        const auto usage = "expected [transaction as hex]";
        auto p = positional(params, 1, usage);
        if (!p) return std::unexpected(p.error());
        const Json& value = (*p)->at(0);
        if (!value.is_string()) return std::unexpected(invalid(usage));
        auto bytes = from_hex(value.get_ref<const std::string&>());
        if (!bytes) return std::unexpected(invalid(usage));
        auto tx = Transaction::decode(*bytes);
        if (!tx) return std::unexpected(invalid("transaction does not decode"));
        // The signature is verified here, on the server's thread; the validator's
        // thread only inserts the checked transaction into its pool.
        auto checked = node.recent_checks.check(node.config.params, std::move(*tx));
        if (!checked) return std::unexpected(refused("transaction: " + checked.error()));
        // Copied now, because the checked transaction is moved into the posted call below.
        const std::string hash = checked->tx_hash();
        // The bytes as submitted go along with the checked transaction, so admit receives both
        // forms. The lambda is mutable because it moves the transaction on from its own capture.
        auto submitted = node.on_validator_thread(
            [&node, checked = std::move(*checked), bytes = std::move(*bytes)]() mutable {
                return node.admit(std::move(checked), bytes);
            });
        // There are two layers: no outer result means that the validator's thread gave no answer,
        // whereas an inner value is admit's reason for refusing. An empty inner value is success.
        if (!submitted) return std::unexpected(busy());
        if (*submitted) return std::unexpected(refused(std::move(**submitted)));
        Json result = Json::object();
        result["tx_hash"] = hash;
        return result;
    });

    d.add("bnv_getBlock", [&node](const Json& params) -> Result {
        const auto usage = "expected [height or block hash as hex, full (optional boolean)]";
        // The size is tested before params[1] is looked at, so a single parameter is enough.
        if (!params.is_array() || params.empty() || params.size() > 2 ||
            (params.size() == 2 && !params[1].is_boolean()))
            return std::unexpected(invalid(usage));
        const Json& value = params[0];
        const bool full = params.size() == 1 || params[1].get<bool>();
        // The genesis is built from the configured header with its other parts empty. Both height
        // 0 and the genesis hash are answered with it, without asking the store for the block.
        const Block genesis{node.config.genesis.header, {}, {}};
        std::expected<std::optional<Block>, std::string> block;
        // The JSON type decides: an unsigned number is a height, and a string of 64 hex digits is
        // a hash. A height sent as "12" is neither and gets the usage error.
        if (const auto height = height_param(value)) {
            if (*height == 0) return block_result(node, genesis, full);
            block = node.store.block(*height);
        } else if (const auto hash = digest_param(value)) {
            if (*hash == node.config.genesis.header.hash())
                return block_result(node, genesis, full);
            block = node.store.block_by_hash(*hash);
        } else {
            return std::unexpected(invalid(usage));
        }
        // A failed read is an internal error, but a block the store does not have is a null
        // result.
        if (!block) return std::unexpected(internal());
        if (!*block) return Json(nullptr);
        return block_result(node, **block, full);
    });

    d.add("bnv_getAccount", [&node](const Json& params) -> Result {
        const auto usage = "expected [canonical address]";
        auto p = positional(params, 1, usage);
        if (!p) return std::unexpected(p.error());
        const Json& value = (*p)->at(0);
        // The type is tested first, since the string may be referenced only if the value is one.
        if (!value.is_string() || !is_canonical_address(value.get_ref<const std::string&>()))
            return std::unexpected(invalid(usage));
        const std::string address = value.get<std::string>();
        // The account, the head and the proof are read in one posted call. Split over several, a
        // block finalized in between could leave a proof that does not belong to the state_root
        // returned with it.
        return on_validator_thread(node, [&node, address] {
            const LedgerState& state = node.app->state();
            const Account held = state.account(address);
            Json result = Json::object();
            result["address"] = address;
            result["balance"] = held.balance;
            result["nonce"] = held.nonce;
            result["height"] = node.app->head().height;
            result["state_root"] = to_hex(node.app->head().state_root);
            result["proof"] = to_json(state.prove_account(address));
            return result;
        });
    });

    d.add("bnv_getValidators", [&node](const Json& params) -> Result {
        if (auto p = positional(params, 0, "expected []"); !p) return std::unexpected(p.error());
        return on_validator_thread(node, [&node] {
            Json result = Json::array();
            // Reads the validators from the current state rather than from the configuration,
            // which is why the call is posted.
            for (const auto& [address, info] : node.app->state().validators()) {
                Json entry = Json::object();
                entry["address"] = address;
                entry["stake"] = info.stake;
                entry["public_key"] = to_hex(info.public_key);
                result.push_back(std::move(entry));
            }
            return result;
        });
    });

    d.add("bnv_getTransaction", [&node](const Json& params) -> Result {
        const auto usage = "expected [transaction hash as hex]";
        auto p = positional(params, 1, usage);
        if (!p) return std::unexpected(p.error());
        const auto hash = digest_param((*p)->at(0));
        if (!hash) return std::unexpected(invalid(usage));
        // Gives null when the store does not know the transaction and an error when the read
        // fails, so the caller can tell when to go on to the pool.
        const auto finalized = [&]() -> std::expected<Json, RpcError> {
            auto height = node.store.transaction_height(*hash);
            if (!height) return std::unexpected(internal());
            if (!*height) return Json(nullptr);
            Json result = Json::object();
            result["status"] = "finalized";
            result["height"] = **height;
            return result;
        };
        // The store first, then the pool, then the store again: a block that
        // takes the transaction out of the pool is stored before that.
        auto stored = finalized();
        // Both a failure and a finalized transaction end the call here; only null goes on to the
        // pool.
        if (!stored || !stored->is_null()) return stored;
        // The pool is asked by hash text, so the digest is turned back into hex.
        auto pending = node.on_validator_thread(
            [&node, text = to_hex(*hash)] { return node.app->is_pending(text); });
        if (!pending) return std::unexpected(busy());
        if (*pending) return Json{{"status", "pending"}};
        // Catches a block finalized between the first two looks. Say the store has nothing, the
        // block is then stored and the transaction leaves the pool: is_pending says no, and this
        // second read finds the height. Without it a finalized transaction would be reported as
        // unknown.
        return finalized();
    });

    d.add("bnv_getBeacon", [&node](const Json& params) -> Result {
        const auto usage = "expected [height]";
        auto p = positional(params, 1, usage);
        if (!p) return std::unexpected(p.error());
        const auto height = height_param((*p)->at(0));
        if (!height) return std::unexpected(invalid(usage));
        // Needs only the header, so nothing is posted to the validator's thread. Height 0 gives
        // the values in the genesis header, and a height the store does not have gives null.
        auto header = header_at(node, *height);
        if (!header) return std::unexpected(header.error());
        if (!*header) return Json(nullptr);
        Json result = Json::object();
        result["height"] = (*header)->height;
        result["round"] = (*header)->round;
        result["proposer"] = (*header)->proposer;
        result["beacon"] = to_hex((*header)->beacon);
        Json checkpoints = Json::array();
        for (const Bytes64& checkpoint : (*header)->beacon_checkpoints)
            checkpoints.push_back(to_hex(checkpoint));
        result["checkpoints"] = std::move(checkpoints);
        return result;
    });
}

}  // namespace bnv::node
