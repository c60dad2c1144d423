// bnvd as real processes: four validators on 127.0.0.1 finalize signed transfers
// and agree on every block; a validator killed at chosen moments and restarted on
// its data folder catches up, loses no block and signs no conflicting votes; two
// of four stopped halt the chain until they return; garbage on the peer port and
// bad JSON-RPC requests are refused while the chain goes on.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>

#include "bnv/hex.hpp"
#include "bnv/json_bft.hpp"
#include "bnv/json_ledger.hpp"
#include "net/handshake.hpp"
#include "store/chain_store.hpp"
#include "validator_cluster.hpp"

namespace bnv::process_test {
namespace {

using namespace std::chrono_literals;

// Generous limits: a loaded two-core machine runs four validators and the test.
constexpr auto kStartLimit = 60s;
constexpr auto kProgressLimit = 60s;

#define ASSERT_OK(expression)                                      \
    do {                                                           \
        const auto& ok_result_ = (expression);                     \
        ASSERT_TRUE(ok_result_.has_value()) << ok_result_.error(); \
    } while (false)

// The value of an expected, or a fatal failure with its error text.
#define ASSERT_VALUE(name, expression)                                 \
    auto name##_result_ = (expression);                                \
    ASSERT_TRUE(name##_result_.has_value()) << name##_result_.error(); \
    auto name = std::move(*name##_result_)

std::uint64_t field_u64(const Document& value, const char* key) {
    if (!value.is_object() || !value.contains(key) || !value[key].is_number_unsigned())
        throw std::runtime_error(std::string("no unsigned \"") + key + "\" in " + value.dump());
    return value[key].get<std::uint64_t>();
}

// A started cluster whose validators all answer.
class ProcessTest : public ::testing::Test {
protected:
    void start_cluster(ClusterOptions options = {}) {
        cluster = std::make_unique<Cluster>(options);
        cluster->start_all();
        ASSERT_OK(cluster->wait_all_ready(deadline_in(kStartLimit)));
    }

    // Waits until every listed validator has finalized `height`.
    std::expected<void, std::string> wait_all(const std::vector<std::size_t>& nodes,
                                              std::uint64_t height) {
        const auto deadline = deadline_in(kProgressLimit);
        for (const std::size_t node : nodes) {
            auto reached = cluster->wait_height(node, height, deadline);
            if (!reached) return std::unexpected(reached.error());
        }
        return {};
    }

    std::vector<std::size_t> all_nodes() const {
        std::vector<std::size_t> nodes(cluster->size());
        for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i] = i;
        return nodes;
    }

    // Every finalized line in the logs of `nodes` agrees with the others at its
    // height, and within one start of a validator the heights follow each other.
    void check_logs_agree(const std::vector<std::size_t>& nodes) {
        std::map<std::uint64_t, std::string> hashes;
        for (const std::size_t node : nodes) {
            for (const LogRead& log : cluster->logs(node)) {
                for (std::size_t k = 0; k < log.finalized.size(); ++k) {
                    const FinalizedLine& line = log.finalized[k];
                    if (k > 0) {
                        EXPECT_EQ(line.height, log.finalized[k - 1].height + 1)
                            << "validator " << node << " skipped a height in one start";
                    }
                    const auto [it, added] = hashes.emplace(line.height, line.hash);
                    EXPECT_EQ(it->second, line.hash)
                        << "validator " << node << " finalized another block at " << line.height;
                }
            }
        }
    }

    // Through RPC: at `height` every listed validator gives the same block, with a
    // certificate of more than two thirds of the stake for it; the chain of
    // `nodes[0]` links down to genesis, so the same block at `height` is the same
    // chain below it. Returns the blocks of nodes[0] from 1 to `height`.
    std::vector<FetchedBlock> check_chain_agrees(const std::vector<std::size_t>& nodes,
                                                 std::uint64_t height) {
        std::vector<FetchedBlock> chain;
        for (std::uint64_t h = 1; h <= height; ++h) {
            auto fetched = get_block(cluster->rpc(nodes[0]), h);
            if (!fetched || !*fetched) {
                ADD_FAILURE() << "no block " << h << " at validator " << nodes[0] << ": "
                              << (fetched ? "null" : fetched.error());
                return chain;
            }
            const FetchedBlock& block = **fetched;
            const Bytes32 parent =
                chain.empty() ? cluster->genesis().header.hash() : chain.back().block.hash();
            EXPECT_EQ(block.block.header.height, h);
            EXPECT_EQ(block.block.header.parent_hash, parent) << "at height " << h;
            EXPECT_EQ(block.hash, to_hex(block.block.hash())) << "at height " << h;
            EXPECT_EQ(block.certificate.height, h);
            EXPECT_EQ(block.certificate.block_hash, block.block.hash()) << "at height " << h;
            EXPECT_EQ(block.certificate.state_root, block.block.header.state_root);
            const auto verified = bft::verify_certificate(
                block.certificate, cluster->params().chain_id, cluster->validator_set(), nullptr);
            EXPECT_TRUE(verified.has_value()) << "height " << h << ": " << verified.error();
            if (h == 1) {
                // The same certificate moved to another block does not verify.
                bft::QuorumCertificate moved = block.certificate;
                moved.block_hash[0] ^= 1;
                EXPECT_FALSE(bft::verify_certificate(moved, cluster->params().chain_id,
                                                     cluster->validator_set(), nullptr));
            }
            chain.push_back(std::move(**fetched));
        }
        for (std::size_t k = 1; k < nodes.size(); ++k) {
            auto other = get_block(cluster->rpc(nodes[k]), height);
            if (!other || !*other) {
                ADD_FAILURE() << "no block " << height << " at validator " << nodes[k];
                continue;
            }
            EXPECT_EQ((*other)->hash, chain.back().hash) << "validator " << nodes[k];
            EXPECT_EQ((*other)->block, chain.back().block) << "validator " << nodes[k];
        }
        return chain;
    }

    std::uint64_t base_fee(std::size_t node) {
        auto status = cluster->rpc(node).call("bnv_status");
        if (!status) throw std::runtime_error(status.error());
        return field_u64(*status, "base_fee");
    }

    // Submits `hex` to `node` and checks the hash it answers with.
    void submit(std::size_t node, const std::string& hex, const Transaction& tx) {
        auto answer = cluster->rpc(node).call("bnv_sendTransaction", Json::array({hex}));
        ASSERT_TRUE(answer) << answer.error();
        ASSERT_TRUE(answer->is_object() && answer->contains("tx_hash")) << answer->dump();
        EXPECT_EQ((*answer)["tx_hash"], tx.tx_hash(cluster->params().chain_id));
    }

    // Waits until `node` reports the transaction finalized; its height.
    std::expected<std::uint64_t, std::string> wait_finalized(std::size_t node,
                                                             const std::string& tx_hash) {
        const auto deadline = deadline_in(kProgressLimit);
        for (;;) {
            auto answer = cluster->rpc(node).call("bnv_getTransaction", Json::array({tx_hash}));
            if (!answer) return std::unexpected(answer.error());
            if (answer->is_object() && answer->value("status", "") == "finalized")
                return field_u64(*answer, "height");
            if (Clock::now() >= deadline)
                return std::unexpected("transaction " + tx_hash +
                                       " not finalized: " + answer->dump());
            std::this_thread::sleep_for(50ms);
        }
    }

    std::unique_ptr<Cluster> cluster;
};

// ---- the command line --------------------------------------------------------

TEST(BnvdCommandLine, BadOptionsEndWithStatusTwoAndAMessage) {
    const Cluster files;  // a genesis and a key file; no validator is started
    const std::string genesis = files.genesis_file().string();
    const std::string key = files.key_file(0).string();
    const std::vector<std::string> good = {"--genesis", genesis, "--key", key};
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = good;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"no options", {}},
        {"no key", {"--genesis", genesis}},
        {"unknown option", with({"--frobnicate"})},
        {"option without its value", with({"--listen"})},
        {"port that is no number", with({"--listen", "127.0.0.1:http"})},
        {"port over 65535", with({"--rpc", "127.0.0.1:65536"})},
        {"peer without an address", with({"--peer", "127.0.0.1:30101"})},
        {"unknown log level", with({"--log-level", "loud"})},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto log = files.scratch("bad-options-" + std::to_string(index++) + ".log");
        ChildProcess bnvd(BNVD_PATH, c.args, log);
        const auto status = bnvd.wait(deadline_in(20s));
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_EQ(*status, 2);
        EXPECT_FALSE(read_log(log).lines.empty()) << "no message";
    }
}

// ---- four validators ---------------------------------------------------------

struct AccountView {
    Account account;
    std::uint64_t height = 0;
};

TEST_F(ProcessTest, FourValidatorsFinalizeTransfersAndAgreeOnEveryBlock) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    ASSERT_OK(wait_all(all_nodes(), 1));
    const std::uint64_t fee_rate = base_fee(0);

    // Three transfers from wallet 0 to a fresh address and one from wallet 1 to
    // wallet 0, each submitted to another validator.
    const std::string fresh = address_of(test_key(kRecipientRole, 0));
    const std::string wallet0 = cluster->wallets()[0].address;
    const std::string wallet1 = cluster->wallets()[1].address;
    const std::vector<std::tuple<std::size_t, std::string, std::uint64_t>> transfers = {
        {0, fresh, 1 * kUnitsPerBnv},
        {0, fresh, 2 * kUnitsPerBnv},
        {0, fresh, 3 * kUnitsPerBnv + 7},
        {1, wallet0, 5 * kUnitsPerBnv},
    };
    std::vector<Transaction> sent;
    for (std::size_t k = 0; k < transfers.size(); ++k) {
        const auto& [from, to, amount] = transfers[k];
        Transaction tx;
        const std::string hex = cluster->signed_transfer(from, to, amount, fee_rate, &tx);
        ASSERT_NO_FATAL_FAILURE(submit(k % cluster->size(), hex, tx));
        sent.push_back(tx);
    }

    std::uint64_t last_tx_height = 0;
    std::uint64_t fees = 0;
    for (std::size_t k = 0; k < sent.size(); ++k) {
        const std::string hash = sent[k].tx_hash(cluster->params().chain_id);
        const std::size_t node = (k + 1) % cluster->size();
        ASSERT_VALUE(height, wait_finalized(node, hash));
        last_tx_height = std::max(last_tx_height, height);
        fees += sent[k].fee;
        // The block of that height, at the node that reported it, holds the
        // transaction (another node may not have stored that height yet).
        ASSERT_VALUE(block, get_block(cluster->rpc(node), height));
        ASSERT_TRUE(block.has_value());
        const auto& txs = block->block.transactions;
        EXPECT_NE(std::find(txs.begin(), txs.end(), sent[k]), txs.end()) << "height " << height;
    }
    ASSERT_OK(wait_all(all_nodes(), last_tx_height));
    check_chain_agrees(all_nodes(), last_tx_height);

    // Balances moved exactly, and every validator proves them under the state root
    // of a block all of them finalized.
    const std::uint64_t start = 1'000'000 * kUnitsPerBnv;
    const std::map<std::string, Account> expected = {
        {fresh, {6 * kUnitsPerBnv + 7, 0}},
        {wallet0,
         {start - 6 * kUnitsPerBnv - 7 - sent[0].fee - sent[1].fee - sent[2].fee + 5 * kUnitsPerBnv,
          3}},
        {wallet1, {start - 5 * kUnitsPerBnv - sent[3].fee, 1}},
    };
    for (const std::size_t node : all_nodes()) {
        std::uint64_t validator_balances = 0;
        std::vector<std::string> addresses;
        for (const auto& [address, account] : expected) addresses.push_back(address);
        for (std::size_t v = 0; v < cluster->size(); ++v)
            addresses.push_back(cluster->validator_address(v));
        for (const std::string& address : addresses) {
            SCOPED_TRACE("validator " + std::to_string(node) + ", account " + address);
            ASSERT_VALUE(answer, cluster->rpc(node).call("bnv_getAccount", Json::array({address})));
            json::ObjectReader reader(answer, "$");
            EXPECT_EQ(reader.get<std::string>("address"), address);
            const Account account{reader.get<std::uint64_t>("balance"),
                                  reader.get<std::uint64_t>("nonce")};
            const std::uint64_t height = reader.get<std::uint64_t>("height");
            const auto root = reader.get<Bytes32>("state_root");
            const auto proof = reader.get<AccountProof>("proof");
            reader.finish();
            EXPECT_TRUE(proof.verify(root));
            EXPECT_EQ(proof.address, address);
            EXPECT_EQ(proof.account.value_or(Account{}), account);
            EXPECT_GE(height, last_tx_height);
            ASSERT_VALUE(block, get_block(cluster->rpc(node), height));
            ASSERT_TRUE(block.has_value());
            EXPECT_EQ(block->block.header.state_root, root);
            // A proof for another root fails: the check above is not vacuous.
            Bytes32 other_root = root;
            other_root[0] ^= 1;
            EXPECT_FALSE(proof.verify(other_root));
            if (const auto it = expected.find(address); it != expected.end()) {
                EXPECT_EQ(account, it->second);
            } else {
                validator_balances += account.balance;
            }
        }
        // The proposers received the fees, nothing else reached them.
        EXPECT_EQ(validator_balances, fees) << "validator " << node;
    }

    // The other methods describe the same chain.
    const RpcClient& rpc = cluster->rpc(2);
    ASSERT_VALUE(status, rpc.call("bnv_status"));
    EXPECT_EQ(status["chain_id"], cluster->params().chain_id);
    EXPECT_EQ(field_u64(status, "gas_per_transaction"), cluster->params().gas_per_transaction);
    const std::uint64_t head = field_u64(status, "height");
    EXPECT_GE(head, last_tx_height);
    ASSERT_VALUE(head_block, get_block(rpc, head));
    ASSERT_TRUE(head_block.has_value());
    EXPECT_EQ(status["head_hash"], head_block->hash);
    ASSERT_VALUE(by_hash, rpc.call("bnv_getBlock", Json::array({head_block->hash})));
    EXPECT_EQ(by_hash["hash"], head_block->hash);
    // Without the transactions: the header and the transactions' hashes.
    ASSERT_VALUE(with_tx, get_block(rpc, last_tx_height));
    ASSERT_TRUE(with_tx.has_value());
    ASSERT_VALUE(hashes_only, rpc.call("bnv_getBlock", Json::array({last_tx_height, false})));
    EXPECT_EQ(hashes_only["hash"], with_tx->hash);
    EXPECT_EQ(json::from_document<BlockHeader>(hashes_only["header"]).value(),
              with_tx->block.header);
    ASSERT_FALSE(with_tx->block.transactions.empty());
    std::vector<std::string> tx_hashes;
    for (const Transaction& tx : with_tx->block.transactions)
        tx_hashes.push_back(tx.tx_hash(cluster->params().chain_id));
    EXPECT_EQ(hashes_only["tx_hashes"], Document(tx_hashes));
    ASSERT_VALUE(past_head, rpc.call("bnv_getBlock", Json::array({head + 1000})));
    EXPECT_TRUE(past_head.is_null());
    ASSERT_VALUE(unknown_tx, rpc.call("bnv_getTransaction", Json::array({std::string(64, '0')})));
    EXPECT_TRUE(unknown_tx.is_null());

    ASSERT_VALUE(validators, rpc.call("bnv_getValidators"));
    ASSERT_TRUE(validators.is_array());
    EXPECT_EQ(validators.size(), cluster->size());
    for (const Document& validator : validators) {
        const auto key = cluster->validator_set().public_keys.find(validator.value("address", ""));
        ASSERT_NE(key, cluster->validator_set().public_keys.end()) << validator.dump();
        EXPECT_EQ(validator["public_key"], to_hex(key->second));
        EXPECT_EQ(field_u64(validator, "stake"), ClusterOptions{}.stake);
    }

    // The beacon that elected the proposer of the last transfer's block.
    ASSERT_VALUE(tx_block, get_block(rpc, last_tx_height));
    ASSERT_TRUE(tx_block.has_value());
    const BlockHeader& header = tx_block->block.header;
    ASSERT_VALUE(beacon, rpc.call("bnv_getBeacon", Json::array({last_tx_height})));
    EXPECT_EQ(field_u64(beacon, "height"), last_tx_height);
    EXPECT_EQ(field_u64(beacon, "round"), header.round);
    EXPECT_EQ(beacon["proposer"], header.proposer);
    EXPECT_EQ(beacon["beacon"], to_hex(header.beacon));
    ASSERT_TRUE(beacon["checkpoints"].is_array());
    ASSERT_EQ(beacon["checkpoints"].size(), header.beacon_checkpoints.size());
    for (std::size_t k = 0; k < header.beacon_checkpoints.size(); ++k)
        EXPECT_EQ(beacon["checkpoints"][k], to_hex(header.beacon_checkpoints[k]));
    EXPECT_TRUE(check_beacon(cluster->params(), header.parent_hash, header.round, header.beacon,
                             header.beacon_checkpoints));

    // The metrics count what this validator finalized since it started: all of it.
    ASSERT_VALUE(metrics, rpc.get("/metrics"));
    EXPECT_EQ(metrics.first, 200);
    const auto metric = [&](std::string_view name) -> std::optional<double> {
        std::istringstream lines(metrics.second);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(std::string(name) + " ", 0) == 0)
                return std::strtod(line.c_str() + name.size() + 1, nullptr);
        }
        return std::nullopt;
    };
    ASSERT_TRUE(metric("bnv_height").has_value()) << metrics.second;
    EXPECT_GE(*metric("bnv_height"), static_cast<double>(head));
    EXPECT_EQ(metric("bnv_finalized_transactions_total"), sent.size()) << metrics.second;
    check_logs_agree(all_nodes());
}

// ---- a validator killed and restarted -------------------------------------------

// One JSON-RPC batch of transfers with forgeries among them: another envelope
// of a body that is already pooled, and a body changed after signing. Each
// forgery gets -32001 with the reason; the rest finalize at every validator
// (relayed to the others and checked there), and no forgery is ever known.
TEST_F(ProcessTest, ForgeriesInABatchAreRefusedAndTheRestFinalize) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    ASSERT_OK(wait_all(all_nodes(), 1));
    const std::uint64_t fee_rate = base_fee(0);
    const std::string to = address_of(test_key(kRecipientRole, 4));
    const std::string& chain_id = cluster->params().chain_id;

    struct Entry {
        std::string hex;
        std::string hash;
        bool forged = false;
    };
    std::vector<Entry> entries;
    for (std::size_t k = 0; k < 6; ++k) {
        Transaction tx;
        const std::string hex =
            cluster->signed_transfer(k % 2, to, kUnitsPerBnv + k, fee_rate, &tx);
        entries.push_back({hex, tx.tx_hash(chain_id), false});
        Transaction forged = tx;
        if (k % 2 == 0) {
            forged.envelope.signature[3] ^= 1;  // same body, same tx hash
        } else {
            forged.amount += 1;  // another body under the old signature
        }
        entries.push_back({to_hex(forged.encode()), forged.tx_hash(chain_id), true});
    }
    Json batch = Json::array();
    for (std::size_t i = 0; i < entries.size(); ++i)
        batch.push_back(Json{{"jsonrpc", "2.0"},
                             {"id", i},
                             {"method", "bnv_sendTransaction"},
                             {"params", Json::array({entries[i].hex})}});
    ASSERT_VALUE(answer, cluster->rpc(0).post(batch.dump()));
    ASSERT_EQ(answer.http_status, 200);
    ASSERT_TRUE(answer.value.is_array()) << answer.body.substr(0, 200);
    ASSERT_EQ(answer.value.size(), entries.size());
    for (const auto& response : answer.value) {
        const std::size_t i = response.at("id").get<std::size_t>();
        ASSERT_LT(i, entries.size());
        SCOPED_TRACE("entry " + std::to_string(i));
        if (entries[i].forged) {
            ASSERT_TRUE(response.contains("error")) << response.dump();
            EXPECT_EQ(response.at("error").at("code"), -32001);
            EXPECT_TRUE(response.at("error").at("data").is_string());
        } else {
            ASSERT_TRUE(response.contains("result")) << response.dump();
            EXPECT_EQ(response.at("result").at("tx_hash"), entries[i].hash);
        }
    }

    std::uint64_t last = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].forged) continue;
        ASSERT_VALUE(height, wait_finalized(1 + i % 3, entries[i].hash));
        last = std::max(last, height);
    }
    ASSERT_OK(wait_all(all_nodes(), last));
    check_chain_agrees(all_nodes(), last);
    // The changed bodies have hashes of their own, which no validator knows.
    for (const Entry& entry : entries) {
        if (!entry.forged) continue;
        bool same_as_valid = false;
        for (const Entry& other : entries)
            same_as_valid |= !other.forged && other.hash == entry.hash;
        if (same_as_valid) continue;
        for (const std::size_t node : all_nodes()) {
            ASSERT_VALUE(known,
                         cluster->rpc(node).call("bnv_getTransaction", Json::array({entry.hash})));
            EXPECT_TRUE(known.is_null()) << "validator " << node << ": " << known.dump();
        }
    }
}

TEST_F(ProcessTest, KilledValidatorCatchesUpAndKeepsItsVotes) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    // BNV_PROCESS_SEED picks other moments; the default keeps runs alike.
    const char* seed_text = std::getenv("BNV_PROCESS_SEED");
    const std::uint64_t seed =
        seed_text != nullptr ? std::strtoull(seed_text, nullptr, 0) : 0x5eed'2026;
    constexpr int kRounds = 4;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937_64 random(seed);
    const std::size_t victim = random() % cluster->size();
    std::vector<std::size_t> others;
    for (const std::size_t node : all_nodes())
        if (node != victim) others.push_back(node);
    SCOPED_TRACE("victim: validator " + std::to_string(victim));
    ASSERT_OK(wait_all(all_nodes(), 1));

    std::size_t wallet = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The moment: after 1 to 3 more finalized blocks, then up to 400 ms into
        // the next height, so that kills land in different consensus steps.
        ASSERT_VALUE(now, cluster->height(victim));
        ASSERT_OK(
            cluster->wait_height(victim, now + 1 + random() % 3, deadline_in(kProgressLimit)));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
        cluster->signal(victim, SIGKILL);
        ASSERT_VALUE(status, cluster->wait_exit(victim, deadline_in(10s)));
        EXPECT_EQ(status, 128 + SIGKILL);

        // What it logged as finalized was stored before the line was written.
        const auto logged = cluster->logs(victim).back().finalized;
        const std::uint64_t last_logged = logged.empty() ? 0 : logged.back().height;

        // The others go on without it for 2 to 12 heights (over one sync reply's
        // worth of blocks), one of them with a transfer it has to fetch.
        ASSERT_VALUE(others_height, cluster->height(others[0]));
        Transaction tx;
        const std::string hex = cluster->signed_transfer(
            wallet, address_of(test_key(kRecipientRole, static_cast<std::uint8_t>(round))),
            kUnitsPerBnv, base_fee(others[0]), &tx);
        ASSERT_NO_FATAL_FAILURE(submit(others[0], hex, tx));
        ASSERT_VALUE(tx_height, wait_finalized(others[1], tx.tx_hash(cluster->params().chain_id)));
        ASSERT_OK(wait_all(others, std::max(tx_height, others_height + 2 + random() % 11)));

        cluster->start(victim);
        ASSERT_OK(cluster->wait_ready(victim, deadline_in(kStartLimit)));
        ASSERT_VALUE(restarted_at, cluster->height(victim));
        EXPECT_GE(restarted_at, last_logged) << "a finalized block was lost";
        ASSERT_VALUE(target, cluster->height(others[0]));
        ASSERT_OK(cluster->wait_height(victim, target, deadline_in(kProgressLimit)));
    }

    // It keeps finalizing with the others, and all agree on every block.
    ASSERT_VALUE(reached, cluster->height(victim));
    ASSERT_OK(wait_all(all_nodes(), reached + 2));
    check_logs_agree(all_nodes());
    const auto chain = check_chain_agrees({others[0], victim, others[1], others[2]}, reached + 2);
    ASSERT_EQ(chain.size(), reached + 2);

    // Its store, read once it has stopped: the blocks are the chain's, and the
    // safety record holds no two different votes of one kind at one round.
    cluster->signal(victim, SIGTERM);
    ASSERT_VALUE(status, cluster->wait_exit(victim, deadline_in(30s)));
    EXPECT_EQ(status, 0);
    // bnvd keeps its store in the "store" folder of its data folder.
    ASSERT_VALUE(store, store::ChainStore::open(cluster->data_dir(victim) / "store"));
    const auto head = store.head();
    ASSERT_TRUE(head.has_value());
    EXPECT_GE(head->height, chain.size());
    for (std::uint64_t h = 1; h <= chain.size(); ++h) {
        ASSERT_VALUE(block, store.block(h));
        ASSERT_TRUE(block.has_value()) << "height " << h << " lost";
        EXPECT_EQ(*block, chain[h - 1].block) << "height " << h;
    }
    ASSERT_VALUE(record, store.safety_record());
    ASSERT_TRUE(record.has_value());
    // It signs at the height after its head at most; it may have finalized a
    // height through the others' votes without signing there.
    EXPECT_LE(record->height, head->height + 1);
    std::map<std::tuple<bft::VoteKind, std::uint64_t, std::uint32_t>, bft::Vote> signed_votes;
    for (const Bytes& encoded : record->votes) {
        ASSERT_VALUE(vote, bft::decode_vote(encoded));
        EXPECT_EQ(vote.validator, cluster->validator_address(victim));
        EXPECT_EQ(vote.height, record->height);
        const auto [it, added] =
            signed_votes.emplace(std::tuple{vote.kind, vote.height, vote.round}, vote);
        if (!added) {
            EXPECT_EQ(it->second.block_hash, vote.block_hash)
                << "two votes at height " << vote.height << ", round " << vote.round;
        }
    }
}

// ---- no quorum ---------------------------------------------------------------------

TEST_F(ProcessTest, TwoOfFourStoppedHaltTheChainUntilTheyReturn) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    // The pace of the healthy chain sets how long the halted one is watched.
    ASSERT_VALUE(first, cluster->height(0));
    const auto paced_from = Clock::now();
    ASSERT_OK(wait_all(all_nodes(), first + 3));
    const auto block_time = (Clock::now() - paced_from) / 3;

    const std::vector<std::size_t> stopped = {2, 3};
    const std::vector<std::size_t> survivors = {0, 1};
    for (const std::size_t node : stopped) cluster->signal(node, SIGTERM);
    for (const std::size_t node : stopped) {
        ASSERT_VALUE(status, cluster->wait_exit(node, deadline_in(30s)));
        EXPECT_EQ(status, 0) << "validator " << node;
    }
    // Half of the stake cannot finalize. A block whose precommits were sent
    // before the stop may still finish once, so each survivor may move one height
    // past its first look and no further. The watch ends when each survivor has
    // moved three rounds on (its timeouts fired without a quorum) or, for a
    // machine that waits in its round for a quorum of votes, after six healthy
    // blocks' time.
    const auto watch_end = Clock::now() + std::max<Clock::duration>(3s, 6 * block_time);
    std::vector<std::uint64_t> halted;
    std::vector<std::uint64_t> first_round;
    for (const std::size_t node : survivors) {
        ASSERT_VALUE(status, cluster->rpc(node).call("bnv_status"));
        halted.push_back(field_u64(status, "height"));
        first_round.push_back(field_u64(status, "round"));
    }
    for (bool rounds_moved = false; !rounds_moved && Clock::now() < watch_end;) {
        std::this_thread::sleep_for(100ms);
        rounds_moved = true;
        for (std::size_t k = 0; k < survivors.size(); ++k) {
            ASSERT_VALUE(status, cluster->rpc(survivors[k]).call("bnv_status"));
            ASSERT_LE(field_u64(status, "height"), halted[k] + 1)
                << "validator " << survivors[k] << " finalized without a quorum";
            rounds_moved = rounds_moved && field_u64(status, "round") >= first_round[k] + 3;
        }
    }
    for (std::size_t k = 0; k < survivors.size(); ++k) {
        EXPECT_TRUE(cluster->running(survivors[k])) << "validator " << survivors[k];
    }

    for (const std::size_t node : stopped) cluster->start(node);
    ASSERT_OK(cluster->wait_all_ready(deadline_in(kStartLimit)));
    const std::uint64_t top = std::max(halted[0], halted[1]) + 1;
    ASSERT_OK(wait_all(all_nodes(), top + 2));
    check_logs_agree(all_nodes());
    check_chain_agrees(all_nodes(), top + 2);
}

// ---- bad peers, bad requests ------------------------------------------------------

// Connects to 127.0.0.1:port, sends `bytes` and waits for the other side to
// close; false when it is still open at the deadline.
bool dropped_after(std::uint16_t port, const Bytes& bytes, Clock::time_point deadline) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool closed = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // A peer may close before taking everything: a failed send is a close too.
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        std::array<std::uint8_t, 4096> buffer{};
        while (!closed && Clock::now() < deadline) {
            pollfd poller{fd, POLLIN, 0};
            if (::poll(&poller, 1, 100) <= 0) continue;
            // The side that dropped us may have sent a few bytes first.
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            closed = n <= 0;
        }
    }
    ::close(fd);
    return closed;
}

Bytes framed(std::uint32_t length, const Bytes& payload) {
    Bytes bytes(4 + payload.size());
    for (std::size_t k = 0; k < 4; ++k)
        bytes[k] = static_cast<std::uint8_t>(length >> (24 - 8 * k));
    std::copy(payload.begin(), payload.end(), bytes.begin() + 4);
    return bytes;
}

Bytes noise(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

TEST_F(ProcessTest, GarbagePeersAndBadRequestsAreRefusedWhileTheChainGoesOn) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    constexpr std::size_t kTarget = 1;
    ASSERT_OK(wait_all(all_nodes(), 1));

    // A hello of the right size but from a key outside the validator set.
    Bytes stranger_hello = noise(net::kHelloSize, 3);
    stranger_hello[0] = net::kHelloTag;
    const struct {
        const char* name;
        Bytes bytes;
    } peers[] = {
        {"length prefix of 4 GiB", framed(0xffffffff, noise(64, 1))},
        {"length over the handshake's limit",
         framed(static_cast<std::uint32_t>(net::kMaxHandshakeMessage + 1), noise(1024, 2))},
        {"hello of a stranger",
         framed(static_cast<std::uint32_t>(stranger_hello.size()), stranger_hello)},
        {"short frame of noise", framed(64, noise(64, 4))},
    };
    for (const auto& peer : peers) {
        EXPECT_TRUE(dropped_after(cluster->p2p_port(kTarget), peer.bytes, deadline_in(30s)))
            << peer.name << ": the connection stayed open";
    }

    // Signed and then changed: the signature no longer covers the amount.
    Transaction tampered;
    (void)cluster->signed_transfer(0, address_of(test_key(kRecipientRole, 9)), kUnitsPerBnv,
                                   base_fee(kTarget), &tampered);
    tampered.amount += 1;
    const std::string call_head = R"({"jsonrpc":"2.0","id":7,"method":)";
    const struct {
        const char* name;
        std::string body;
        int http_status;
        int code;
    } requests[] = {
        {"malformed JSON", R"({"jsonrpc":"2.0","id":7,"method":"bnv_status","params":[)", 200,
         -32700},
        {"unknown method", call_head + R"("bnv_noSuchMethod","params":[]})", 200, -32601},
        {"block height of the wrong type", call_head + R"("bnv_getBlock","params":[true]})", 200,
         -32602},
        {"block hash that is not hex", call_head + R"("bnv_getBlock","params":["xyz"]})", 200,
         -32602},
        {"account address of the wrong type", call_head + R"("bnv_getAccount","params":[5]})", 200,
         -32602},
        {"transaction that is not hex", call_head + R"("bnv_sendTransaction","params":["0g"]})",
         200, -32602},
        {"transaction with a broken signature",
         call_head + R"("bnv_sendTransaction","params":[")" + to_hex(tampered.encode()) + "\"]}",
         200, -32001},
        {"body over a mebibyte",
         call_head + R"("bnv_getAccount","params":[")" + std::string(1 << 20, 'a') + "\"]}", 413,
         -32600},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.name);
        ASSERT_VALUE(answer, cluster->rpc(kTarget).post(request.body));
        EXPECT_EQ(answer.http_status, request.http_status);
        ASSERT_TRUE(answer.value.is_object()) << answer.body.substr(0, 200);
        ASSERT_TRUE(answer.value.contains("error")) << answer.body.substr(0, 200);
        EXPECT_EQ(answer.value["error"]["code"], request.code) << answer.body.substr(0, 200);
        EXPECT_TRUE(answer.value["error"]["message"].is_string());
        if (request.code == -32001) {
            EXPECT_TRUE(answer.value["error"]["data"].is_string());
        }
    }

    // The attacked validator still runs and the chain still finalizes.
    EXPECT_TRUE(cluster->running(kTarget));
    ASSERT_VALUE(now, cluster->height(kTarget));
    ASSERT_OK(wait_all(all_nodes(), now + 3));
    check_logs_agree(all_nodes());
    check_chain_agrees(all_nodes(), now + 3);
}

}  // namespace
}  // namespace bnv::process_test
