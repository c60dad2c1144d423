// Commands that ask a node over JSON-RPC: the chain's state as the node reports
// it, and a signed transfer submitted to it.

#include <chrono>
#include <limits>
#include <thread>

#include "bnv/hash.hpp"
#include "bnv/json_ledger.hpp"
#include "bnv/ledger.hpp"
#include "bnv/ml_dsa.hpp"
#include "cli/amount.hpp"
#include "cli/files.hpp"
#include "cli/one_time_key.hpp"
#include "cli/rpc_commands.hpp"
#include "cli/secret_text.hpp"

namespace bnv::cli {

namespace {

// Commands that question a node over JSON-RPC, and one that signs a transfer locally and submits
// it. Queries map a command name to one method and print its result. A transfer checks its
// options, asks the node for status and nonce, signs, checks the result, sends it and may poll
// until it is finalized. The node gets only the encoded signed transaction, never the key. The
// endpoint, limit, status and nonce helpers are kept outside the unnamed namespace, and the table
// at the end ties the names to their handlers.
const OptionSpec kRpc{"--rpc", "URL",
                      "the node's JSON-RPC address, http://HOST:PORT (default "
                      "http://127.0.0.1:8545)"};
const OptionSpec kTimeout{"--timeout", "SECONDS",
                          "give up on a call after this long (1 to 3600, default 10)"};
// Copies the two specs above, so it has to stay below them: objects at namespace scope in one
// source file are initialized from top to bottom.
const std::vector<OptionSpec> kNode{kRpc, kTimeout};

// Takes the list by value and appends to it, so a command's own options come first and the node
// options last.
std::vector<OptionSpec> with_node(std::vector<OptionSpec> options) {
    options.insert(options.end(), kNode.begin(), kNode.end());
    return options;
}

constexpr std::uint64_t kMaxWaitSeconds = 3600;
// Four questions a second at most while waiting for finality, fewer when the node is slow to
// answer.
constexpr auto kPollInterval = std::chrono::milliseconds(250);

json::Json as_output(const json::Document& value) { return json::Json(value); }

// The text must already be in checksummed form and is not repaired. A mistyped digit nearly always
// breaks the checksum, so it is refused here and does not become some other account's address.
std::string canonical_address(const Invocation& in, std::string_view option) {
    std::string address = in.required(option);
    if (!is_canonical_address(address))
        throw UsageError(std::string(option) + ": " + quote_text(address) +
                         " is no address in its EIP-55 form (0xBNV_ and 40 hex digits)");
    return address;
}

// Decoding to 32 bytes and encoding again checks the length and gives one spelling whatever the
// case typed, for the request as well as for the messages that quote the hash.
std::string hash_option(const Invocation& in, std::string_view option) {
    return to_hex(in.hex(option, 32));
}

// An amount option in BNV, 1 base unit up to kMaxTransferUnits (0 too when
// `zero_allowed`).
std::uint64_t transfer_units(const Invocation& in, std::string_view option, bool zero_allowed) {
    const std::string text = in.required(option);
    const auto units = units_from_bnv_text(text);
    if (!units)
        throw UsageError(std::string(option) + ": " + units.error() + ", got " + quote_text(text));
    // With 8 decimals, "0.00000001" is 1 unit and 10000000 BNV is 1000000000000000 units. Callers
    // let a fee be zero but not an amount.
    if ((*units == 0 && !zero_allowed) || *units > kMaxTransferUnits)
        throw UsageError(std::string(option) + ": from " + (zero_allowed ? "0" : "0.00000001") +
                         " to 10000000 BNV");
    return *units;
}

// The sender's key of a transfer: an ML-DSA-65 secret key, or a one-time seed
// that signs one transaction.
struct SenderKey {
    // read_sender_key sets exactly one of ml_dsa and one_time. sign_transfer tests only ml_dsa and
    // takes its absence to mean a one-time key.
    std::optional<MlDsaSecretKey> ml_dsa;
    std::optional<QuantumKeyPair> one_time;  // the seed's key pair, for its address
    std::string address;
};

// The label stored with the secret decides how its bytes are read, not the file's name. Only loads
// the key and derives its address; a one-time seed is not claimed here, so a later failure before
// signing leaves it unused.
SenderKey read_sender_key(const std::string& file) {
    const LabelledSecret secret = read_labelled_secret(file);
    SenderKey key;
    if (secret.label == kKeyPairSeedLabel) {
        // Must come before the conversion below: making a span of fixed extent 32 from a range of
        // another length is undefined behaviour.
        if (secret.bytes.size() != 32)
            throw UsageError(file + ": a keypair-seed has 32 bytes, this one " +
                             std::to_string(secret.bytes.size()));
        key.one_time.emplace(
            QuantumKeyPair::from_seed(std::span<const std::uint8_t, 32>(secret.bytes.view())));
        key.address = key.one_time->address();
        return key;
    }
    // The expected label is built from the library's name for the parameter set, so a key of
    // another ML-DSA set does not match and is refused by its label.
    const std::string ml_dsa_65 = std::string(ml_dsa_name(MlDsaParameterSet::MlDsa65));
    if (secret.label != ml_dsa_65 + "-secret-key")
        throw UsageError(file + ": holds " + quote_text(secret.label) +
                         ", expected an ML-DSA-65 secret key (mldsa keygen --set ML-DSA-65) "
                         "or a keypair-seed");
    auto ml_dsa = MlDsaSecretKey::from_bytes(MlDsaParameterSet::MlDsa65, secret.bytes.view());
    if (!ml_dsa) throw UsageError(file + ": " + quote_text(ml_dsa.error()));
    key.ml_dsa.emplace(*std::move(ml_dsa));
    // Derived from the loaded key itself, so the nonce is asked for the very account this key
    // signs for.
    key.address = *address_for_key(QuantumSignatureSuite::MlDsa, key.ml_dsa->public_key());
    return key;
}

// `tx` signed by the key of `file`. A one-time seed records the digest it signs
// in its file first, and refuses any other digest after that.
Transaction sign_transfer(Transaction tx, const std::string& chain_id, const SenderKey& key,
                          const std::string& file) {
    // Starts as an empty error, so it cannot pass for a signed transaction by accident. Both
    // branches replace it.
    std::expected<Transaction, std::string> signed_tx = std::unexpected(std::string());
    if (key.ml_dsa) {
        // An ML-DSA key may sign any number of messages, so nothing is recorded in its file.
        signed_tx = sign_transaction(std::move(tx), chain_id, *key.ml_dsa);
    } else {
        // The digest sign_transaction signs: SHA3-256 of the message of the
        // transaction with the key's address and suite filled in.
        tx.sender = key.address;
        tx.envelope.suite = QuantumSignatureSuite::Winternitz;
        const Bytes32 digest = sha3_256(text_bytes(tx.message(chain_id)));
        // The pair in `key` served only to learn the address. The one that signs comes from the
        // claim, which is bound to this digest and to the seed's file.
        const QuantumKeyPair claimed = claim_one_time_key(file, digest);
        signed_tx = sign_transaction(std::move(tx), chain_id, claimed);
        // Computes the digest again from the finished transaction. A difference would mean that
        // signing altered a field the message covers and so used the one-time key on something not
        // recorded. That is a programming error and no fault of the user, hence logic_error.
        if (signed_tx && sha3_256(text_bytes(signed_tx->message(chain_id))) != digest)
            throw std::logic_error("the one-time key signed another digest than it recorded");
    }
    if (!signed_tx) throw OperationError(quote_text(signed_tx.error()));
    return *std::move(signed_tx);
}

// The methods called with it take their parameters as an array, so a lone value is wrapped: "ab"
// becomes ["ab"].
json::Json single(json::Json value) {
    json::Json params = json::Json::array();
    params.push_back(std::move(value));
    return params;
}

}  // namespace

// The option's name is a parameter, so a command that takes its address from elsewhere can still
// have it named correctly in the error.
RpcEndpoint endpoint_of(std::string_view url, std::string_view option) {
    auto endpoint = parse_rpc_url(url);
    if (!endpoint)
        throw UsageError(std::string(option) + ": " + endpoint.error() + ", got " +
                         quote_text(url));
    return *std::move(endpoint);
}

RpcLimits limits_of(const Invocation& in) {
    RpcLimits limits;
    const std::uint64_t seconds = in.optional_u64("--timeout").value_or(10);
    // The range is checked before the number becomes a duration, so an oversized value never
    // reaches the clock arithmetic. Zero is refused and does not mean "no limit".
    if (seconds == 0 || seconds > 3600) throw UsageError("--timeout: from 1 to 3600 seconds");
    limits.timeout = std::chrono::seconds(seconds);
    // A node's answer is bounded by the same limit as a record read from a file or standard input.
    limits.max_response = in.input_limit();
    return limits;
}

// Reads only the four members a transfer needs and ignores the rest of the answer. The method's
// name goes along with each so that a complaint about a member can say which call gave it.
NodeStatus node_status(RpcClient& client) {
    constexpr std::string_view kMethod = "bnv_status";
    const json::Document result = client.call_or_throw(kMethod, json::Json::array());
    NodeStatus status;
    status.chain_id = result_member<std::string>(result, kMethod, "chain_id");
    status.height = result_member<std::uint64_t>(result, kMethod, "height");
    status.base_fee = result_member<std::uint64_t>(result, kMethod, "base_fee");
    status.gas_per_transaction =
        result_member<std::uint64_t>(result, kMethod, "gas_per_transaction");
    return status;
}

std::uint64_t node_nonce(RpcClient& client, const std::string& address) {
    constexpr std::string_view kMethod = "bnv_getAccount";
    const json::Document result = client.call_or_throw(kMethod, single(address));
    // Without this comparison, an answer about some other account would put a wrong nonce into a
    // transaction that is then signed.
    if (result_member<std::string>(result, kMethod, "address") != address)
        throw OperationError(std::string(kMethod) + " answered for another address");
    return result_member<std::uint64_t>(result, kMethod, "nonce");
}

// One handler serves the five chain queries and tells them apart by the command's name. "head" and
// "validators" leave the parameter array empty; the others push one value. The options that make
// up the parameters are checked while the request is built, before anything is sent.
int run_chain_query(Invocation& in, Output& out) {
    const std::string_view name = in.command().name;
    const RpcEndpoint endpoint =
        endpoint_of(in.text("--rpc").value_or(std::string(kDefaultRpcUrl)));
    std::string method;
    json::Json params = json::Json::array();
    std::string absent;  // the refusal when the node answers null
    if (name == "head") {
        method = "bnv_status";
    } else if (name == "validators") {
        method = "bnv_getValidators";
    } else if (name == "account") {
        method = "bnv_getAccount";
        params.push_back(canonical_address(in, "--address"));
    } else if (name == "transaction") {
        method = "bnv_getTransaction";
        const std::string hash = hash_option(in, "--hash");
        params.push_back(hash);
        absent = "the node knows no transaction " + hash;
    } else {
        // This last branch takes any name not matched above, which today is "block" alone. A new
        // query added to the table without a branch here would be sent as bnv_getBlock.
        method = "bnv_getBlock";
        if (in.one_of({"--height", "--hash"}) == "--height") {
            const std::uint64_t height = in.u64("--height");
            // A height travels as a JSON number and a hash as a string, each as the only parameter
            // of the same method.
            params.push_back(height);
            absent = "the node has no finalized block at height " + std::to_string(height);
        } else {
            const std::string hash = hash_option(in, "--hash");
            params.push_back(hash);
            absent = "the node has no finalized block " + hash;
        }
    }
    RpcClient client(endpoint, limits_of(in));
    const json::Document result = client.call_or_throw(method, params);
    // For a block or a transaction, null means that the node does not have it, and `absent` holds
    // the fitting text. The other queries leave `absent` empty, so null from them is reported as
    // an unexpected answer of the method.
    if (result.is_null()) {
        if (absent.empty()) throw OperationError(method + " gave null");
        throw OperationError(absent);
    }
    out.json(as_output(result));
    return kExitSuccess;
}

// The seed's claim inside sign_transfer is the step that cannot be taken back, so option checks,
// the node's status, the nonce and the fee all come before it.
int run_tx_transfer(Invocation& in, Output& out) {
    // Everything the command line gives is checked before the node is asked.
    const RpcEndpoint endpoint =
        endpoint_of(in.text("--rpc").value_or(std::string(kDefaultRpcUrl)));
    const RpcLimits limits = limits_of(in);
    const std::string key_file = in.required("--from");
    const std::string recipient = canonical_address(in, "--to");
    const std::uint64_t amount = transfer_units(in, "--amount", false);
    const bool fee_given = in.has("--fee");
    // The 0 only holds the place when no fee was given; the node's status supplies the value
    // further down. A given fee may itself be 0, which is why fee_given is kept apart.
    std::uint64_t fee = fee_given ? transfer_units(in, "--fee", true) : 0;
    const std::optional<std::uint64_t> wait = in.optional_u64("--wait");
    // Not waiting is expressed by leaving the option out, so an explicit 0 is refused.
    if (wait && (*wait == 0 || *wait > kMaxWaitSeconds))
        throw UsageError("--wait: from 1 to " + std::to_string(kMaxWaitSeconds) + " seconds");
    const SenderKey key = [&] {
        if (key_file == "-")
            throw UsageError("--from: give the key's file (a one-time seed records what it signs)");
        return read_sender_key(key_file);
    }();

    RpcClient client(endpoint, limits);
    // The chain id in this answer goes into the signed message, so the signature is made for the
    // chain this node reports.
    const NodeStatus status = node_status(client);
    const std::uint64_t nonce = node_nonce(client, key.address);
    // A nonce above 0 means the seed has spent its one signature already. Stopping here happens
    // before the claim, so the seed's file is not touched.
    if (key.one_time && nonce != 0)
        throw OperationError("the one-time key's address " + key.address +
                             " has sent before (nonce " + std::to_string(nonce) +
                             "): it signs one transaction only");
    if (!fee_given) {
        // The least fee the next block takes: its base fee for the gas of one transaction.
        if (status.base_fee != 0 && status.gas_per_transaction >
                                        std::numeric_limits<std::uint64_t>::max() / status.base_fee)
            throw OperationError("the node's base fee times the gas overflows");
        // A base fee of 3 units and 21000 gas, for example, make 63000 units or 0.00063 BNV.
        fee = status.base_fee * status.gas_per_transaction;
        // A fee given by option was held to this bound when it was read. The computed one needs
        // its own check, or a node could make the sender sign away far more than expected.
        if (fee > kMaxTransferUnits)
            throw OperationError("the fee the node asks (" + bnv_text_from_units(fee) +
                                 " BNV) is above 10000000 BNV");
    }

    // The sender is not filled in here: it follows from the key, and signing puts it in.
    Transaction tx;
    tx.kind = TransactionKind::Transfer;
    tx.recipient = recipient;
    tx.amount = amount;
    tx.fee = fee;
    tx.nonce = nonce;
    const Transaction signed_tx = sign_transfer(std::move(tx), status.chain_id, key, key_file);
    // Only the chain id is taken from the node; the other parameters keep their built-in defaults
    // for the check below. Passing it does not mean the node will accept the transaction, since
    // the node applies its own rules.
    ChainParams params;
    params.chain_id = status.chain_id;
    // Catches a bad transaction before it is sent. A one-time seed has been claimed by this point,
    // so after a refusal here it can sign only this same digest again.
    if (const auto checked = check_transaction(params, signed_tx); !checked)
        throw OperationError(quote_text(checked.error()));
    // Computed locally from the signed transaction. The node's answer is compared with it, and the
    // polling below asks for it, so the hash printed is that of what was signed.
    const std::string tx_hash = signed_tx.tx_hash(status.chain_id);

    constexpr std::string_view kSend = "bnv_sendTransaction";
    const json::Document sent = client.call_or_throw(kSend, single(to_hex(signed_tx.encode())));
    // The transaction has been handed over by now, so this error does not mean that it was not
    // submitted.
    if (result_member<std::string>(sent, kSend, "tx_hash") != tx_hash)
        throw OperationError(std::string(kSend) + " answered another transaction hash than " +
                             tx_hash);

    json::Json result = json::Json::object();
    result["tx_hash"] = tx_hash;
    if (!wait) {
        out.json(result);
        return kExitSuccess;
    }
    constexpr std::string_view kGet = "bnv_getTransaction";
    // The steady clock is not moved when the system time is set, so the wait can be neither
    // stretched nor cut short by that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(*wait);
    // Stays "unknown" while the node answers null, which is not an error here as it is in
    // run_chain_query. Once a status was seen, a later null does not erase it.
    std::string last = "unknown";
    while (true) {
        // The first question is asked before the deadline is looked at, so even the shortest wait
        // polls once. A failed call throws and ends the command, although the transfer was already
        // accepted.
        const json::Document state = client.call_or_throw(kGet, single(tx_hash));
        if (!state.is_null()) {
            last = result_member<std::string>(state, kGet, "status");
            if (last == "finalized") {
                result["status"] = last;
                // Read only once the status is "finalized": a pending transaction has no height to
                // report.
                result["height"] = result_member<std::uint64_t>(state, kGet, "height");
                out.json(result);
                return kExitSuccess;
            }
        }
        // Stops when the next sleep would reach the deadline, so the command does not sleep past
        // it. With --wait 1 and instant answers it asks at about 0, 0.25, 0.5 and 0.75 seconds and
        // then gives up.
        if (std::chrono::steady_clock::now() + kPollInterval >= deadline) break;
        std::this_thread::sleep_for(kPollInterval);
    }
    // The hash and the last status are still printed when time runs out, so the caller can go on
    // asking with "chain transaction". Only the exit status and the note show that the wait
    // failed.
    result["status"] = last;
    out.json(result);
    out.note("not finalized within " + std::to_string(*wait) + " s (the node says " + last + ")");
    return kExitFailure;
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Its entries copy kNode and kTimeout, so the first call must come after those have
// been initialized.
const std::vector<CommandSpec>& rpc_commands() {
    // The second string of each "chain" entry is what run_chain_query compares against, so the two
    // must be changed together. "bench tx" spells out its own --rpc option because it accepts a
    // list of nodes, and shares only kTimeout with the others.
    static const std::vector<CommandSpec> table{
        {"chain",
         "head",
         "Print the node's status: chain, finalized height, head",
         "Prints the result of bnv_status: chain_id, height (the last finalized block,\n"
         "0 for genesis), head_hash, round, peers, pending, base_fee (base units per\n"
         "gas) and gas_per_transaction.",
         kNode,
         {"bnv chain head --rpc http://127.0.0.1:8545"},
         run_chain_query},
        {"chain",
         "block",
         "Print a finalized block and its certificate",
         "Prints the result of bnv_getBlock: {\"hash\", \"block\", \"certificate\"}. Exit\n"
         "status 1 when the node has no such block.",
         with_node({{"--height", "N", "the block's height"},
                    {"--hash", "HEX", "the block's hash (64 hex digits)"}}),
         {"bnv chain block --height 12"},
         run_chain_query},
        {"chain",
         "account",
         "Print an account's balance, nonce and state proof",
         "Prints the result of bnv_getAccount; amounts are base units. An account the\n"
         "chain does not hold has balance and nonce 0.",
         with_node({{"--address", "ADDRESS", "the account's address"}}),
         {"bnv chain account --address 0xBNV_5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"},
         run_chain_query},
        {"chain",
         "validators",
         "Print the validators: address, stake, public key",
         "Prints the result of bnv_getValidators; stakes are base units.",
         kNode,
         {"bnv chain validators"},
         run_chain_query},
        {"chain",
         "transaction",
         "Print whether a transaction is pending or finalized",
         "Prints the result of bnv_getTransaction: {\"status\": \"pending\"} or\n"
         "{\"status\": \"finalized\", \"height\": H}. Exit status 1 when the node knows\n"
         "no such transaction.",
         with_node({{"--hash", "HEX", "the transaction hash (64 hex digits)"}}),
         {"bnv chain transaction --hash 3f1c...(64 hex digits)"},
         run_chain_query},
        {"tx",
         "transfer",
         "Sign a transfer and submit it to a node",
         "Asks the node for its chain id, base fee and gas (bnv_status) and the\n"
         "sender's nonce (bnv_getAccount), signs the transfer and submits it\n"
         "(bnv_sendTransaction); prints {\"tx_hash\"}. --from is an ML-DSA-65 secret key\n"
         "file (mldsa keygen --set ML-DSA-65) or a one-time keypair-seed file (keypair\n"
         "new), which records the transaction it signs and signs no other. Amounts are\n"
         "BNV in decimal, at most 8 decimals. With --wait the command asks until the\n"
         "transaction is finalized and adds \"status\" and \"height\"; exit status 1 (with\n"
         "the last status) when it is not finalized in time. Exit status 1 also when\n"
         "the node cannot be reached or refuses (its error code and text on standard\n"
         "error).",
         with_node({{"--from", "FILE", "the sender's key file"},
                    {"--to", "ADDRESS", "the recipient's address"},
                    {"--amount", "AMOUNT", "the amount in BNV"},
                    {"--fee", "AMOUNT",
                     "the fee in BNV (default: the node's base fee times the gas of one "
                     "transaction)"},
                    {"--wait", "SECONDS", "wait this long at most for finality (1 to 3600)"}}),
         {"bnv tx transfer --from alice.mldsa --to 0xBNV_5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed "
          "--amount 12.5 --wait 60"},
         run_tx_transfer},
        {"bench",
         "tx",
         "Send signed transfers at a rate and measure finality",
         "Signs every transfer first, from the senders bench accounts lists for the\n"
         "same --suite and --seed-text, then submits them at --rate per second for\n"
         "--duration seconds, spread over the nodes given (a sender keeps to one node),\n"
         "and follows the finalized blocks of the first node until every accepted\n"
         "transfer is in one or --finality-timeout passes. A winternitz sender sends\n"
         "one transfer, so the run needs rate x duration senders. Prints {\"suite\",\n"
         "\"rate\", \"planned_seconds\", \"sent\", \"accepted\", \"refused\", \"finalized\",\n"
         "\"send_seconds\", \"finalized_per_second\", \"latency_ms\": {\"p50\", \"p99\"},\n"
         "\"first_refusal\", \"watch_errors\"}. Latency runs from a transfer's submission\n"
         "to the moment its block was seen; send_seconds above planned_seconds means\n"
         "the nodes took the transfers more slowly than the rate. A node limits each\n"
         "client's requests (bnvd --rpc-rate): raise the limit for a load test, or the\n"
         "transfers over it are refused (-32000).",
         {{"--rpc", "URL[,URL...]",
           "the nodes' JSON-RPC addresses, http://HOST:PORT (default http://127.0.0.1:8545)"},
          kTimeout,
          {"--rate", "TX_PER_S", "transfers submitted per second (1 to 100000)"},
          {"--duration", "SECONDS", "how long to submit (above 0, at most 86400)"},
          {"--suite", "NAME", "mldsa or winternitz, as for bench accounts"},
          {"--seed-text", "TEXT", "the text the senders' keys are derived from"},
          {"--accounts", "N",
           "senders to use (default: one per transfer for winternitz, up to 100 for mldsa)"},
          {"--first-account", "I", "the first sender's index (default 0)"},
          {"--to", "ADDRESS", "the recipient (default: an address derived from the text)"},
          {"--amount", "AMOUNT", "each transfer's amount in BNV (default 0.00000001)"},
          {"--fee", "AMOUNT",
           "each transfer's fee in BNV (default: twice the base fee times the gas at the "
           "start)"},
          {"--finality-timeout", "SECONDS",
           "how long to wait for finality after the last submission (default 60)"}},
         {"bnv bench tx --rpc http://127.0.0.1:8545,http://127.0.0.1:8546 --rate 200 "
          "--duration 30 --suite mldsa --seed-text load-1"},
         run_bench_tx},
    };
    return table;
}

}  // namespace bnv::cli
