// The tool's node commands (tx transfer, chain ..., bench tx) run as the
// executable against a node played by the daemon's own JSON-RPC server on a
// loopback port: the node checks that what it receives decodes and that its
// signature verifies (check_transaction), keeps each sender's nonce, and puts
// every transaction it takes into a finalized block of its own.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "bnv/hash.hpp"
#include "bnv/json_ledger.hpp"
#include "bnv/ledger.hpp"
#include "bnv/ml_dsa.hpp"
#include "cli/bench_keys.hpp"
#include "cli/rpc_client.hpp"
#include "rpc/http_server.hpp"
#include "rpc/json_rpc.hpp"
#include "support/tool_process.hpp"

namespace bnv::cli {
namespace {

using test::run_tool;
using test::ToolResult;

// Multiplied with kGas this gives the least fee, 100 × 7500 = 750,000 units. status() reports both
// numbers, and a transfer without --fee must arrive with exactly that product.
constexpr std::uint64_t kBaseFee = 100;
constexpr std::uint64_t kGas = 7500;
// The mixed case is the EIP-55 checksum, so the letters cannot be changed freely.
// RefusalsAndFailuresAreErrorsWithoutSecrets passes the same address in lower case and expects an
// error.
const std::string kRecipient = "0xBNV_5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";

// For params of the wrong shape. It carries no data, unlike refuse(), whose error holds the reason
// as data for the tool to print.
rpc::RpcError bad_params() {
    return {rpc::ErrorCode::InvalidParams, "invalid params", std::nullopt};
}

// The first param as a string, when params are [string].
std::optional<std::string> text_param(const rpc::Json& params) {
    // The size is checked before params[0] is read. Two strings give nullopt as well: the first is
    // not taken in place of the pair.
    if (!params.is_array() || params.size() != 1 || !params[0].is_string()) return std::nullopt;
    return params[0].get<std::string>();
}

// A chain in memory behind a real HTTP server. The handlers answer while the test's own thread is
// waiting for the tool or calling the setters and getters, so nonces, blocks and refusals are
// touched only under m_mutex. A transaction enters through send(), becomes the next block, and is
// then visible to status(), transaction(), block() and taken(), while account() shows the raised
// nonce.
class FakeNode {
public:
    // The chain id and the methods are in place before start(), because requests can arrive from
    // then on. The handlers capture `this`, so the node must stay where it was built; its mutex
    // member already rules out copying and moving.
    FakeNode() {
        m_params.chain_id = "bnv-fake";
        add("bnv_status", [this](const rpc::Json&) { return status(); });
        add("bnv_getAccount", [this](const rpc::Json& p) { return account(p); });
        add("bnv_sendTransaction", [this](const rpc::Json& p) { return send(p); });
        add("bnv_getTransaction", [this](const rpc::Json& p) { return transaction(p); });
        add("bnv_getBlock", [this](const rpc::Json& p) { return block(p); });
        add("bnv_getValidators", [](const rpc::Json&) -> std::expected<rpc::Json, rpc::RpcError> {
            // The outer braces are the list of elements, the next pair is the single validator
            // object, and the innermost pairs are its keys and values.
            return rpc::Json::array(
                {{{"address", kRecipient}, {"stake", 1}, {"public_key", "ab"}}});
        });
        rpc::ServerConfig config;
        config.host = "127.0.0.1";
        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        // start() returns the port chosen, which url() needs.
        config.port = 0;
        // Far above the 1000 transactions a second that the bench tests send from one address, so
        // that the server's rate limit does not turn up as refusals in their counts.
        config.rate_per_second = 1e6;
        config.rate_burst = 1e6;
        m_server = std::make_unique<rpc::HttpServer>(m_dispatcher, config, nullptr);
        m_port = m_server->start().value();
    }

    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // m_port keeps its number, so url() still names the address where nobody answers any more.
    void stop() { m_server->stop(); }

    // Replaces whatever send() has counted. The tests use it to start an account at a later nonce
    // and to wind one back to 0, as if the node had forgotten it.
    void set_nonce(const std::string& address, std::uint64_t nonce) {
        const std::lock_guard lock(m_mutex);
        m_nonces[address] = nonce;
    }
    // Stays in force for the rest of the node's life, as nothing resets it. Cases that need the
    // node to accept must run first.
    void refuse_with(std::string reason) {
        const std::lock_guard lock(m_mutex);
        m_refusal = std::move(reason);
    }
    // Returns copies made under the lock, in the order of acceptance: element i is the transaction
    // of block i + 1. front() is valid because send() puts one transaction into each block it
    // makes.
    [[nodiscard]] std::vector<Transaction> taken() {
        const std::lock_guard lock(m_mutex);
        std::vector<Transaction> all;
        for (const Block& b : m_blocks) all.push_back(b.transactions.front());
        return all;
    }
    [[nodiscard]] std::vector<std::string> refusals() {
        const std::lock_guard lock(m_mutex);
        return m_refusals;
    }
    // Needs no lock: the id is written once in the constructor, before the server starts.
    [[nodiscard]] const std::string& chain_id() const { return m_params.chain_id; }

private:
    using Result = std::expected<rpc::Json, rpc::RpcError>;

    void add(std::string method, std::function<Result(const rpc::Json&)> handler) {
        m_dispatcher.add(std::move(method), std::move(handler));
    }

    // The height is the number of blocks, so a fresh node reports 0. The tool takes the chain id
    // it signs for and the default fee from a node's answers, which is why these must agree with
    // what send() checks.
    Result status() {
        const std::lock_guard lock(m_mutex);
        return rpc::Json{{"chain_id", m_params.chain_id},
                         {"height", m_blocks.size()},
                         {"head_hash", std::string(64, '0')},
                         {"round", 0},
                         {"peers", 0},
                         {"pending", 0},
                         {"base_fee", kBaseFee},
                         {"gas_per_transaction", kGas}};
    }

    // An address never seen is not an error: operator[] on m_nonces inserts it with nonce 0. This
    // query therefore changes the map and needs the lock as much as send() does.
    Result account(const rpc::Json& params) {
        const auto address = text_param(params);
        if (!address) return std::unexpected(bad_params());
        const std::lock_guard lock(m_mutex);
        return rpc::Json{{"address", *address},
                         {"balance", 0},
                         {"nonce", m_nonces[*address]},
                         {"height", m_blocks.size()},
                         {"state_root", std::string(64, '0')},
                         {"proof", nullptr}};
    }

    // The caller must already hold m_mutex. It is not recursive, so locking again here would hang.
    // The reason is kept for refusals() and also sent back, so that a failing test can print why
    // the node said no.
    Result refuse(std::string reason) {
        m_refusals.push_back(reason);
        return std::unexpected(rpc::RpcError{rpc::ErrorCode::TransactionRefused,
                                             "transaction refused", rpc::Json(reason)});
    }

    // The checks run in a fixed order: hex, decoding, signature, the configured refusal, nonce. A
    // param that is not hex counts as a malformed request and is not listed in refusals();
    // failures from decoding onward are.
    Result send(const rpc::Json& params) {
        const auto hex = text_param(params);
        const auto bytes = hex ? from_hex(*hex) : std::nullopt;
        if (!bytes) return std::unexpected(bad_params());
        // Held to the end, so that comparing the nonce, raising it and appending the block are one
        // step. Otherwise two requests with the same nonce could both pass, or blocks could be
        // stored out of nonce order.
        const std::lock_guard lock(m_mutex);
        auto tx = Transaction::decode(*bytes);
        if (!tx) return refuse("does not decode: " + tx.error());
        if (auto checked = check_transaction(m_params, *tx); !checked)
            return refuse(std::move(checked.error()));
        // Comes after the signature check, so a transaction refused here was otherwise well
        // formed, and before the nonce is touched, so the sender's count does not move.
        if (m_refusal) return refuse(*m_refusal);
        // A reference into the map, so the increment below updates the stored count; a new sender
        // starts at 0. Only the exact nonce passes: when 4 is expected, both 3 and 5 are refused,
        // and after 4 is taken 5 is next.
        std::uint64_t& nonce = m_nonces[tx->sender];
        if (tx->nonce != nonce)
            return refuse("nonce " + std::to_string(tx->nonce) + ", expected " +
                          std::to_string(nonce));
        ++nonce;
        Block b;
        b.header.chain_id = m_params.chain_id;
        // Read before the block is appended: with no blocks yet the first gets height 1. block()
        // undoes this by looking at index height - 1.
        b.header.height = m_blocks.size() + 1;
        b.header.tx_count = 1;
        b.transactions.push_back(*tx);
        m_blocks.push_back(std::move(b));
        return rpc::Json{{"tx_hash", tx->tx_hash(m_params.chain_id)}};
    }

    // A transaction is either in a block, hence finalized, or unknown; there is no pending state.
    // Unknown is answered with null rather than an error, and the tool turns that into its own
    // message and exit status 1.
    Result transaction(const rpc::Json& params) {
        const auto hash = text_param(params);
        if (!hash) return std::unexpected(bad_params());
        const std::lock_guard lock(m_mutex);
        for (const Block& b : m_blocks) {
            if (b.transactions.front().tx_hash(m_params.chain_id) == *hash)
                return rpc::Json{{"status", "finalized"}, {"height", b.header.height}};
        }
        return rpc::Json(nullptr);
    }

    Result block(const rpc::Json& params) {
        // Accepts [height] or [height, full]. The size tests come first so that params[0] and
        // params[1] are read only when present. A negative or fractional height or a height given
        // as a string is refused.
        if (!params.is_array() || params.empty() || params.size() > 2 ||
            !params[0].is_number_unsigned() || (params.size() == 2 && !params[1].is_boolean()))
            return std::unexpected(bad_params());
        const auto height = params[0].get<std::uint64_t>();
        // Leaving the flag out means the full block. The size test also keeps params[1] from being
        // read when there is just one param.
        const bool full = params.size() == 1 || params[1].get<bool>();
        const std::lock_guard lock(m_mutex);
        // Heights start at 1. Without the test for 0, height - 1 would wrap around to a huge
        // index.
        if (height == 0 || height > m_blocks.size()) return rpc::Json(nullptr);
        const Block& b = m_blocks[height - 1];
        if (!full) {
            rpc::Json hashes = rpc::Json::array();
            for (const Transaction& tx : b.transactions)
                hashes.push_back(tx.tx_hash(m_params.chain_id));
            return rpc::Json{{"hash", to_hex(b.hash())},
                             {"header", rpc::Json(json::write(b.header))},
                             {"tx_hashes", std::move(hashes)},
                             {"certificate", nullptr}};
        }
        // The hash is computed from the same block that is written out, so a reader who rebuilds
        // the block from the JSON must arrive at the same hash. ChainCommandsPrintTheNodesResults
        // does just that.
        return rpc::Json{{"hash", to_hex(b.hash())},
                         {"block", rpc::Json(json::write(b))},
                         {"certificate", nullptr}};
    }

    rpc::Dispatcher m_dispatcher;
    std::unique_ptr<rpc::HttpServer> m_server;
    std::uint16_t m_port = 0;
    std::mutex m_mutex;
    ChainParams m_params;
    std::map<std::string, std::uint64_t> m_nonces;
    std::vector<Block> m_blocks;  // one per transaction taken
    // The reasons already given, in order. m_refusal below is the one to give from now on, and is
    // empty while the node judges by its own checks.
    std::vector<std::string> m_refusals;
    std::optional<std::string> m_refusal;
};

// Output that is not JSON marks the test as failed and yields an empty document instead of
// throwing here. The exit status is not looked at; callers that depend on it check it themselves.
json::Document output_of(const ToolResult& result) {
    auto document = json::parse(result.out);
    EXPECT_TRUE(document.has_value()) << result.out << result.err;
    return document.value_or(json::Document());
}

// Gives each test its own node, folder and key files. The keys come from fixed bytes, so the
// addresses are the same on every run, while the process id and test name keep the folders of
// parallel runs apart.
class NodeCommands : public testing::Test {
protected:
    void SetUp() override {
        m_folder = std::filesystem::temp_directory_path() /
                   ("bnv-node-commands-" + std::to_string(::getpid()) + "-" +
                    testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder can remain from an earlier process that had the same id and was cut short; a
        // used seed file in it would change the result.
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        // Three signers: an ML-DSA-65 key that transfers accept, an ML-DSA-44 key that they
        // refuse, and a one-time seed. The seed file has no "signed" line yet, which means it has
        // signed nothing.
        write_secret("ml.key", "ML-DSA-65-secret-key " + to_hex(m_ml_dsa.bytes()) + "\n");
        write_secret("ml44.key", "ML-DSA-44-secret-key " + to_hex(m_ml_dsa_44.bytes()) + "\n");
        write_secret("once.seed", "keypair-seed " + to_hex(m_seed) + "\n");
        json::Json record = json::Json::object();
        record["parameter_set"] = "ML-DSA-65";
        record["public_key"] = to_hex(m_ml_dsa.public_key());
        write_secret("ml.pub.json", json::to_text(record));
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // The tool refuses secret files open to group or others, hence mode 0600 whatever the umask.
    // The temporary stream is closed at the end of its statement, so the content is on file before
    // the mode is set.
    void write_secret(const std::string& name, const std::string& content) const {
        std::ofstream(m_folder / name, std::ios::binary) << content;
        ::chmod((m_folder / name).c_str(), 0600);
    }
    [[nodiscard]] std::string read(const std::string& name) const {
        std::ifstream in(m_folder / name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Points the command at this fixture's node. A test that needs another URL calls run_tool
    // directly, since this would add a second --rpc.
    [[nodiscard]] ToolResult run(std::vector<std::string> args) const {
        args.push_back("--rpc");
        args.push_back(m_node.url());
        return run_tool(args, {}, m_folder);
    }

    FakeNode m_node;
    std::filesystem::path m_folder;
    MlDsaSecretKey m_ml_dsa =
        MlDsaSecretKey::generate_with_randomness(MlDsaParameterSet::MlDsa65, Bytes(32, 7)).value();
    MlDsaSecretKey m_ml_dsa_44 =
        MlDsaSecretKey::generate_with_randomness(MlDsaParameterSet::MlDsa44, Bytes(32, 8)).value();
    // Members are initialized in the order they are declared, so each address must stay below the
    // key or seed it is derived from.
    std::string m_ml_dsa_address =
        address_for_key(QuantumSignatureSuite::MlDsa, m_ml_dsa.public_key()).value();
    Bytes32 m_seed = sha3_256(text_bytes("one-time seed"));
    std::string m_one_time_address = QuantumKeyPair::from_seed(m_seed).address();
};

TEST_F(NodeCommands, TransferIsSignedWithTheNodesNonceAndFeeAndVerifiesThere) {
    // The node now takes only nonce 4 from this sender, so a tool that assumed 0 would be refused.
    // The second transfer has to ask again and find 5.
    m_node.set_nonce(m_ml_dsa_address, 4);
    const ToolResult first =
        run({"tx", "transfer", "--from", "ml.key", "--to", kRecipient, "--amount", "12.5"});
    ASSERT_EQ(first.status, 0) << first.err;
    // A fee given, and --wait: the node has finalized it at once.
    const ToolResult second = run({"tx", "transfer", "--from", "ml.key", "--to", kRecipient,
                                   "--amount", "0.00000001", "--fee", "0.5", "--wait", "30"});
    ASSERT_EQ(second.status, 0) << second.err;

    const std::vector<Transaction> taken = m_node.taken();
    ASSERT_EQ(taken.size(), 2u) << testing::PrintToString(m_node.refusals());
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(taken[i].kind, TransactionKind::Transfer);
        EXPECT_EQ(taken[i].sender, m_ml_dsa_address);
        EXPECT_EQ(taken[i].recipient, kRecipient);
        EXPECT_EQ(taken[i].nonce, 4 + i);
        EXPECT_EQ(taken[i].envelope.suite, QuantumSignatureSuite::MlDsa);
    }
    // One BNV is 100,000,000 units: 12.5 becomes 1,250,000,000, and 0.00000001 is the smallest
    // amount, a single unit.
    EXPECT_EQ(taken[0].amount, 1'250'000'000u);
    EXPECT_EQ(taken[0].fee, kBaseFee * kGas);  // the least fee the node takes
    EXPECT_EQ(taken[1].amount, 1u);
    EXPECT_EQ(taken[1].fee, kUnitsPerBnv / 2);

    // The address to fund for the key, as the tool gives it from the keygen record.
    const ToolResult address = run_tool({"address", "--mldsa-key", "ml.pub.json"}, {}, m_folder);
    EXPECT_EQ(output_of(address)["address"], m_ml_dsa_address);

    json::Json expected = json::Json::object();
    expected["tx_hash"] = taken[0].tx_hash(m_node.chain_id());
    // The whole text is compared, so an extra field fails too. Without --wait only the hash is
    // printed; with it the status and the height follow, here 2 for the second block.
    EXPECT_EQ(first.out, json::to_text(expected));
    expected["tx_hash"] = taken[1].tx_hash(m_node.chain_id());
    expected["status"] = "finalized";
    expected["height"] = 2;
    EXPECT_EQ(second.out, json::to_text(expected));
}

TEST_F(NodeCommands, OneTimeSeedSignsOneTransferAndRecordsItFirst) {
    const ToolResult sent =
        run({"tx", "transfer", "--from", "once.seed", "--to", kRecipient, "--amount", "3"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    const std::vector<Transaction> taken = m_node.taken();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].sender, m_one_time_address);
    EXPECT_EQ(taken[0].nonce, 0u);
    EXPECT_EQ(taken[0].envelope.suite, QuantumSignatureSuite::Winternitz);
    // The seed file holds the digest it signed: that of this transaction.
    const Bytes32 digest = sha3_256(text_bytes(taken[0].message(m_node.chain_id())));
    EXPECT_NE(read("once.seed").find("signed " + to_hex(digest)), std::string::npos)
        << read("once.seed");

    // Its address has sent: the key signs no second transfer.
    const ToolResult again =
        run({"tx", "transfer", "--from", "once.seed", "--to", kRecipient, "--amount", "4"});
    EXPECT_EQ(again.status, 1) << again.err;
    EXPECT_NE(again.err.find("signs one transaction only"), std::string::npos) << again.err;
    // Nor does it when the node forgets the account: the seed file refuses.
    m_node.set_nonce(m_one_time_address, 0);
    // With the nonce back at 0 the account looks unused, so only the record in the seed file can
    // stop this. The amount differs from the first transfer's 3 because a seed may sign its
    // recorded digest again.
    const ToolResult forgotten =
        run({"tx", "transfer", "--from", "once.seed", "--to", kRecipient, "--amount", "4"});
    EXPECT_EQ(forgotten.status, 1) << forgotten.err;
    EXPECT_EQ(m_node.taken().size(), 1u);
}

TEST_F(NodeCommands, RefusalsAndFailuresAreErrorsWithoutSecrets) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        // 2 when the tool turns down an argument or a key, 1 when the command was well formed but
        // the node's answer ends it.
        int status;
        std::string error;
    };
    const std::vector<std::string> transfer{"tx",   "transfer", "--from",   "ml.key",
                                            "--to", kRecipient, "--amount", "1"};
    // Takes its first list by value, so `transfer` itself stays unchanged and can be reused for
    // the next case and for the refusal below.
    const auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const std::vector<Case> cases{
        {"an ML-DSA-44 key",
         {"tx", "transfer", "--from", "ml44.key", "--to", kRecipient, "--amount", "1"},
         2,
         "ML-DSA-65"},
        {"a recipient not in EIP-55 case",
         {"tx", "transfer", "--from", "ml.key", "--to",
          "0xBNV_5aaeb6053f3e94c9b9a09f33669435e7ef1beaed", "--amount", "1"},
         2,
         "EIP-55"},
        {"a zero amount",
         {"tx", "transfer", "--from", "ml.key", "--to", kRecipient, "--amount", "0"},
         2,
         "--amount"},
        {"an amount over the transfer limit", with(transfer, {"--fee", "10000000.00000001"}), 2,
         "--fee"},
        {"a wait of zero", with(transfer, {"--wait", "0"}), 2, "--wait"},
        {"an account address not in EIP-55 case",
         {"chain", "account", "--address", "0xBNV_5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"},
         2,
         "EIP-55"},
        {"no such block", {"chain", "block", "--height", "9"}, 1, "no finalized block at height 9"},
        {"no such transaction",
         {"chain", "transaction", "--hash", std::string(64, 'a')},
         1,
         "knows no transaction"},
    };
    for (const Case& c : cases) {
        const ToolResult result = run(c.args);
        EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << c.name << ": " << result.err;
    }
    // The node would have accepted a valid transfer up to this point, so an empty list shows that
    // the tool itself held back every faulty one.
    EXPECT_TRUE(m_node.taken().empty());

    // The node's refusal: its code and reason, exit status 1.
    m_node.refuse_with("balance too low");
    const ToolResult refused = run(transfer);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    // -32001 is the code of the TransactionRefused error that refuse() builds; the reason checked
    // next travels as that error's data.
    EXPECT_NE(refused.err.find("-32001"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("balance too low"), std::string::npos) << refused.err;
    // The key file's secret appears in no message.
    EXPECT_EQ(refused.err.find(to_hex(m_ml_dsa.bytes()).substr(0, 32)), std::string::npos);

    // A node that is gone: exit status 1, nothing on standard output.
    const std::string gone = m_node.url();
    m_node.stop();
    const ToolResult unreachable = run_tool({"chain", "head", "--rpc", gone, "--timeout", "5"});
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_EQ(unreachable.out, "");
    EXPECT_NE(unreachable.err.find(gone), std::string::npos) << unreachable.err;
}

TEST(RpcUrl, OnlyHttpHostPortIsTaken) {
    struct Taken {
        std::string url;
        std::string host;
        std::uint16_t port;
        // The URL in its normal form: one trailing slash is dropped, and an IPv6 address keeps its
        // brackets here although `host` goes without them.
        std::string shown;
    };
    for (const Taken& t : std::vector<Taken>{
             {"http://127.0.0.1:8545", "127.0.0.1", 8545, "http://127.0.0.1:8545"},
             {"http://node-1.example:1/", "node-1.example", 1, "http://node-1.example:1"},
             {"http://[::1]:65535", "::1", 65535, "http://[::1]:65535"}}) {
        const auto endpoint = parse_rpc_url(t.url);
        ASSERT_TRUE(endpoint.has_value()) << t.url << ": " << endpoint.error();
        EXPECT_EQ(endpoint->host, t.host);
        EXPECT_EQ(endpoint->port, t.port);
        EXPECT_EQ(endpoint->url, t.shown);
    }
    // The port must be plain digits from 1 to 65535: "1x" and "+1" fail, and 65536 must not wrap
    // to 0 in 16 bits. The scheme must be lower-case http. Nothing may follow the port except a
    // single slash, so "//" fails where "/" passes.
    for (const std::string url : {"",
                                  "127.0.0.1:8545",
                                  "https://127.0.0.1:8545",
                                  "ftp://h:1",
                                  "HTTP://h:1",
                                  "http://h",
                                  "http://h:",
                                  "http://h:0",
                                  "http://h:65536",
                                  "http://h:1x",
                                  "http://h:+1",
                                  "http://:1",
                                  "http://h:1/rpc",
                                  "http://h:1?a=b",
                                  "http://h:1#f",
                                  "http://user@h:1",
                                  "http://[::1]",
                                  "http://[]:1",
                                  "http://[zz]:1",
                                  "http://h h:1",
                                  "http://h:1//"}) {
        EXPECT_FALSE(parse_rpc_url(url).has_value()) << url;
    }
    // The tool refuses before any connection: a usage error.
    const ToolResult result = run_tool({"chain", "head", "--rpc", "https://127.0.0.1:8545"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("https"), std::string::npos) << result.err;
}

TEST_F(NodeCommands, ChainCommandsPrintTheNodesResults) {
    // Puts one transaction into block 1, which the queries below look up by height, sender and
    // hash.
    ASSERT_EQ(
        run({"tx", "transfer", "--from", "ml.key", "--to", kRecipient, "--amount", "1"}).status, 0);
    const Transaction tx = m_node.taken().at(0);

    const json::Document head = output_of(run({"chain", "head"}));
    EXPECT_EQ(head["chain_id"], m_node.chain_id());
    EXPECT_EQ(head["height"], 1);
    EXPECT_EQ(head["base_fee"], kBaseFee);

    const json::Document block = output_of(run({"chain", "block", "--height", "1"}));
    // Rebuilds the block from the printed JSON. An equal transaction and an equal recomputed hash
    // show that nothing was lost on the way from the node through the tool.
    const auto read = json::from_document<Block>(block["block"]);
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_EQ(read->transactions.size(), 1u);
    EXPECT_EQ(read->transactions[0], tx);
    EXPECT_EQ(block["hash"], to_hex(read->hash()));

    const json::Document account = output_of(run({"chain", "account", "--address", tx.sender}));
    EXPECT_EQ(account["address"], tx.sender);
    // The next nonce the node expects, not the last one used: the single transfer had nonce 0.
    EXPECT_EQ(account["nonce"], 1);

    const json::Document validators = output_of(run({"chain", "validators"}));
    ASSERT_TRUE(validators.is_array());
    EXPECT_EQ(validators.at(0)["address"], kRecipient);

    const json::Document state =
        output_of(run({"chain", "transaction", "--hash", tx.tx_hash(m_node.chain_id())}));
    EXPECT_EQ(state["status"], "finalized");
    EXPECT_EQ(state["height"], 1);
}

// The accounts bench accounts lists for a suite, count and text.
std::vector<GenesisAccount> bench_accounts(const std::string& suite, const std::string& count,
                                           const std::string& text) {
    const ToolResult result =
        run_tool({"bench", "accounts", "--suite", suite, "--count", count, "--seed-text", text});
    EXPECT_EQ(result.status, 0) << result.err;
    // Output that cannot be read gives an empty list, which then fails the caller's check of the
    // size.
    return json::from_text<std::vector<GenesisAccount>>(result.out)
        .value_or(std::vector<GenesisAccount>{});
}

TEST_F(NodeCommands, BenchSendsPresignedTransfersFromTheListedAccounts) {
    struct Case {
        std::string suite;
        std::vector<std::string> more;  // options
        std::size_t transfers;
        // The winternitz case passes no --accounts and gets one sender per transfer; the mldsa
        // case must match its --accounts value.
        std::size_t senders;
    };
    // 1000 a second for 6 ms and 5 ms: 6 and 5 transfers. One-time senders send
    // once each; two ML-DSA senders take turns from their nonces at the node.
    for (const Case& c :
         std::vector<Case>{{"winternitz", {"--duration", "0.006"}, 6, 6},
                           {"mldsa", {"--duration", "0.005", "--accounts", "2"}, 5, 2}}) {
        // Uses the same seed text as the bench run below, so both derive the same accounts and the
        // senders can be predicted.
        const auto listed = bench_accounts(c.suite, std::to_string(c.senders), "load-" + c.suite);
        ASSERT_EQ(listed.size(), c.senders);
        const bool ml_dsa = c.suite == "mldsa";
        // Gives the two senders different starting points. If the first listed account goes first,
        // the five transfers carry nonces 3, 4, 5 from it and 0, 1 from the other.
        if (ml_dsa) m_node.set_nonce(listed[0].address, 3);
        // Both cases share one node, so the second starts with the six transactions of the first
        // already there. Only those from this index on belong to the current run.
        const std::size_t before = m_node.taken().size();
        std::vector<std::string> args{"bench",   "tx",    "--rate",      "1000",
                                      "--suite", c.suite, "--seed-text", "load-" + c.suite};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const ToolResult result = run(args);
        ASSERT_EQ(result.status, 0) << result.err;
        const json::Document report = output_of(result);
        EXPECT_EQ(report["suite"], c.suite);
        EXPECT_EQ(report["rate"], 1000);
        EXPECT_EQ(report["sent"], c.transfers) << result.out;
        EXPECT_EQ(report["accepted"], c.transfers) << testing::PrintToString(m_node.refusals());
        EXPECT_EQ(report["refused"], 0);
        EXPECT_EQ(report["finalized"], c.transfers);
        // Latencies vary from run to run, so only their order is checked.
        EXPECT_LE(report["latency_ms"]["p50"].get<double>(),
                  report["latency_ms"]["p99"].get<double>());

        const std::vector<Transaction> taken = m_node.taken();
        ASSERT_EQ(taken.size() - before, c.transfers);
        std::map<std::string, std::vector<std::uint64_t>> nonces;
        for (std::size_t i = before; i < taken.size(); ++i) {
            nonces[taken[i].sender].push_back(taken[i].nonce);
            EXPECT_EQ(taken[i].recipient, bench_sink_address("load-" + c.suite));
        }
        // Every sender is one bench accounts lists, and each sent its nonces in order.
        EXPECT_EQ(nonces.size(), c.senders);
        for (const GenesisAccount& account : listed) {
            // Must precede the lookup below: operator[] would insert an empty list for a missing
            // sender, and the loop over it would then check nothing.
            ASSERT_TRUE(nonces.contains(account.address)) << account.address;
            const std::vector<std::uint64_t>& sent = nonces[account.address];
            for (std::size_t k = 0; k < sent.size(); ++k)
                EXPECT_EQ(sent[k], (ml_dsa && account.address == listed[0].address ? 3 : 0) + k);
        }
    }
}

TEST_F(NodeCommands, BenchCountsRefusalsAndFinalizesNothingRefused) {
    m_node.refuse_with("mempool full");
    const ToolResult result = run({"bench", "tx", "--rate", "1000", "--duration", "0.003",
                                   "--suite", "winternitz", "--seed-text", "refused"});
    // Refusals are part of the measurement, not a failure of the command: even with all three
    // transfers refused the run exits with 0 and prints its report.
    ASSERT_EQ(result.status, 0) << result.err;
    const json::Document report = output_of(result);
    EXPECT_EQ(report["sent"], 3);
    EXPECT_EQ(report["accepted"], 0);
    EXPECT_EQ(report["refused"], 3);
    EXPECT_EQ(report["finalized"], 0);
    EXPECT_NE(report["first_refusal"].get<std::string>().find("mempool full"), std::string::npos);

    // A winternitz run needs as many senders as transfers.
    const ToolResult short_of_senders =
        run({"bench", "tx", "--rate", "1000", "--duration", "0.003", "--suite", "winternitz",
             "--seed-text", "t", "--accounts", "2"});
    // 1000 a second for 0.003 s is three transfers, one more than the two accounts can sign. The
    // run ends as a usage error with no report, unlike the refusals above.
    EXPECT_EQ(short_of_senders.status, 2);
    EXPECT_EQ(short_of_senders.out, "");
}

}  // namespace
}  // namespace bnv::cli
