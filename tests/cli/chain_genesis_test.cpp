// bnv chain genesis and bnv bench accounts, run as the executable: the genesis
// file reads back as what the options asked for and make_genesis takes it; what
// make_genesis refuses, and options that cannot be read, are refused with the
// tool's exit statuses; the load test's accounts follow from the seed text alone.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "bnv/hash.hpp"
#include "bnv/json_ledger.hpp"
#include "bnv/ledger.hpp"
#include "bnv/ml_dsa.hpp"
#include "support/tool_process.hpp"

namespace bnv::cli {
namespace {

using test::run_tool;
using test::ToolResult;

// An account address in its EIP-55 form, and the same in lower case.
const std::string kAddress = "0xBNV_5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
const std::string kLowerAddress = "0xBNV_5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";

// The key comes from 32 bytes that all equal fill, so each run gets the same keys and a different
// fill gives a different key. value() assumes generation succeeds, which suits fixed input in a
// test.
MlDsaSecretKey ml_dsa_key(MlDsaParameterSet set, std::uint8_t fill) {
    return MlDsaSecretKey::generate_with_randomness(set, Bytes(32, fill)).value();
}

// What `bnv mldsa keygen` prints for a key.
std::string public_record(const MlDsaSecretKey& key) {
    json::Json out = json::Json::object();
    out["parameter_set"] = std::string(ml_dsa_name(key.parameter_set()));
    out["public_key"] = to_hex(key.public_key());
    return json::to_text(out);
}

// Gives each test its own folder holding three input files and runs the tool against it, so that
// arguments can name files such as v1.pub.json without a path. The keys are members, so a test can
// compare the tool's output with the very keys the files were written from.
class GenesisCommand : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep apart tests that run at the same time in
        // separate processes.
        m_folder = std::filesystem::temp_directory_path() /
                   ("bnv-genesis-" + std::to_string(::getpid()) + "-" +
                    testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so a folder left by a run that was cut short could have
        // this name; its files must not leak into the test.
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        write("v1.pub.json", public_record(m_v1));
        // Well formed, but of another parameter set: the input for the case where a validator's
        // key is refused for its set.
        write("v44.pub.json", public_record(ml_dsa_key(MlDsaParameterSet::MlDsa44, 3)));
        // The balance is a bare number of base units, unlike the amounts on the command line,
        // which are decimal BNV.
        write("bench.json", "[{\"address\": \"" + m_bench_address + "\", \"balance\": 7}]");
    }
    // Runs after a failed ASSERT in the test body too, so the folder goes away either way.
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // The stream is a temporary, so it is flushed and closed when the statement ends and a tool
    // started next reads the whole content.
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(m_folder / name, std::ios::binary) << content;
    }
    [[nodiscard]] ToolResult run(const std::vector<std::string>& args) const {
        return run_tool(args, {}, m_folder);
    }

    std::filesystem::path m_folder;
    MlDsaSecretKey m_v1 = ml_dsa_key(MlDsaParameterSet::MlDsa65, 1);
    MlDsaSecretKey m_v2 = ml_dsa_key(MlDsaParameterSet::MlDsa65, 2);
    // Must stay declared after m_v2: members are initialised in order of declaration, and this
    // initialiser reads that key.
    std::string m_bench_address =
        address_for_key(QuantumSignatureSuite::MlDsa, m_v2.public_key()).value();
};

TEST_F(GenesisCommand, PrintsTheFileAskedForAndMakeGenesisTakesIt) {
    // One validator from a keygen record, one from its hex; one account from the
    // command line and one from a list in base units.
    const ToolResult result =
        run({"chain", "genesis", "--chain-id", "devnet", "--validator", "v1.pub.json:10000",
             "--validator", to_hex(m_v2.public_key()) + ":20000.5", "--account",
             kAddress + ":0.00000001", "--accounts-file", "bench.json", "--beacon-iterations",
             "200", "--beacon-interval", "50", "--gas-per-transaction", "9000"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Parsing the output, rather than comparing text, leaves the test independent of spacing and
    // field order.
    const auto file = json::from_text<json::GenesisFile>(result.out);
    ASSERT_TRUE(file.has_value()) << file.error();

    // Only the fields given as options are set. The others keep their defaults, so the comparison
    // also covers what the tool writes for options left out. 200 iterations are a multiple of the
    // interval 50, without which make_genesis would refuse the parameters.
    ChainParams params;
    params.chain_id = "devnet";
    params.beacon_iterations = 200;
    params.beacon_checkpoint_interval = 50;
    params.gas_per_transaction = 9000;
    EXPECT_EQ(file->params, params);
    ASSERT_EQ(file->validators.size(), 2u);
    EXPECT_EQ(file->validators[0].public_key,
              Bytes(m_v1.public_key().begin(), m_v1.public_key().end()));
    EXPECT_EQ(file->validators[0].stake, 10000 * kUnitsPerBnv);
    EXPECT_EQ(file->validators[1].public_key,
              Bytes(m_v2.public_key().begin(), m_v2.public_key().end()));
    // 20000.5 is written as whole BNV plus half of one, in integers, so no rounding can enter the
    // expected value.
    EXPECT_EQ(file->validators[1].stake, 20000 * kUnitsPerBnv + kUnitsPerBnv / 2);
    ASSERT_EQ(file->accounts.size(), 2u);
    EXPECT_EQ(file->accounts[0].address, kAddress);
    // The amount 0.00000001 has eight decimals, the most the tool accepts, and is exactly one base
    // unit.
    EXPECT_EQ(file->accounts[0].balance, 1u);
    EXPECT_EQ(file->accounts[1].address, m_bench_address);
    // The 7 from the list arrives unscaled, since the file already counts in base units.
    EXPECT_EQ(file->accounts[1].balance, 7u);

    // Feeds the parsed file, not the values above, to make_genesis, so what the tool printed is
    // itself shown to be usable.
    const auto genesis = make_genesis(file->params, file->validators, file->accounts);
    ASSERT_TRUE(genesis.has_value()) << genesis.error();
    EXPECT_EQ(genesis->state.validators().size(), 2u);
    EXPECT_EQ(genesis->state.account(kAddress).balance, 1u);

    // bnv address gives a keygen record's address: the validator's in the state.
    const ToolResult address = run({"address", "--mldsa-key", "v1.pub.json"});
    ASSERT_EQ(address.status, 0) << address.err;
    // Output that does not parse becomes an empty document, so the next check fails with the text
    // shown instead of value() ending the test.
    const auto printed = json::parse(address.out).value_or(json::Document());
    ASSERT_TRUE(printed.contains("address")) << address.out;
    EXPECT_NE(genesis->state.validator_key(printed["address"].get<std::string>()), nullptr);
    // A record whose key does not have its set's length is refused.
    write("short.pub.json", "{\"parameter_set\": \"ML-DSA-65\", \"public_key\": \"abcd\"}");
    const ToolResult refused = run({"address", "--mldsa-key", "short.pub.json"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
}

TEST_F(GenesisCommand, RefusesWhatMakeGenesisRefusesAndWhatCannotBeRead) {
    struct Case {
        std::string name;
        std::vector<std::string> args;  // after "chain genesis"
        int status;
        // An empty string is found in every message, so such a case checks the status and the
        // prefix alone.
        std::string error;  // a part of the message
    };
    const std::string v1 = "v1.pub.json:10000";
    // The same key as v1 in its other spelling, so the duplicate has to be found by comparing
    // keys, not argument texts.
    const std::string v1_hex = to_hex(m_v1.public_key()) + ":10000";
    // Several amounts sit right at a limit. 9999.99999999 is one unit short of 10000.
    // 92233720368.54775807 is 2^63 - 1 units, which fits by itself; the validator's stake takes
    // the total over. 184467440737.09551616 is 2^64 units, one more than 64 bits hold, so it
    // already fails as an option, with status 2 instead of 1.
    const std::vector<Case> cases{
        // make_genesis's refusals: exit status 1, its reason.
        {"stake under the minimum",
         {"--chain-id", "c", "--validator", "v1.pub.json:9999.99999999"},
         1,
         "Minimum stake"},
        {"no validator", {"--chain-id", "c", "--account", kAddress + ":1"}, 1, "needs a validator"},
        {"a validator twice (file and hex)",
         {"--chain-id", "c", "--validator", v1, "--validator", v1_hex},
         1,
         "listed twice"},
        {"an account twice",
         {"--chain-id", "c", "--validator", v1, "--account", kAddress + ":1", "--account",
          kAddress + ":2"},
         1,
         "listed twice"},
        {"an address not in its EIP-55 case",
         {"--chain-id", "c", "--validator", v1, "--account", kLowerAddress + ":1"},
         1,
         "not a canonical address"},
        {"a total above 2^63 units",
         {"--chain-id", "c", "--validator", v1, "--account", kAddress + ":92233720368.54775807"},
         1,
         "above 2^63"},
        {"iterations no multiple of the interval",
         {"--chain-id", "c", "--validator", v1, "--beacon-iterations", "150", "--beacon-interval",
          "100"},
         1,
         ""},
        {"a chain id of 65 characters",
         {"--chain-id", std::string(65, 'c'), "--validator", v1},
         1,
         ""},
        // Options that cannot be read: exit status 2.
        {"no chain id", {"--validator", v1}, 2, "missing --chain-id"},
        {"an ML-DSA-44 key",
         {"--chain-id", "c", "--validator", "v44.pub.json:10000"},
         2,
         "ML-DSA-65"},
        {"no key file", {"--chain-id", "c", "--validator", "none.json:10000"}, 2, "none.json"},
        {"no amount", {"--chain-id", "c", "--validator", "v1.pub.json"}, 2, "KEY:AMOUNT"},
        {"nine decimals",
         {"--chain-id", "c", "--validator", "v1.pub.json:10000.000000001"},
         2,
         "more than 8 decimals"},
        {"a negative amount",
         {"--chain-id", "c", "--validator", v1, "--account", kAddress + ":-1"},
         2,
         "expected an amount"},
        {"an amount above 2^64 - 1 units",
         {"--chain-id", "c", "--validator", v1, "--account", kAddress + ":184467440737.09551616"},
         2,
         "above 2^64"},
        {"a max round above 2^32 - 1",
         {"--chain-id", "c", "--validator", v1, "--max-round", "4294967296"},
         2,
         "--max-round"},
        {"an accounts list with a wrong field",
         {"--chain-id", "c", "--validator", v1, "--accounts-file", "v1.pub.json"},
         2,
         "v1.pub.json"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"chain", "genesis"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolResult result = run(args);
        // EXPECT lets the remaining cases run after a failure, and the name in each message tells
        // which one failed.
        EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
        // A refusal must leave standard output empty, so that a redirected file never holds part
        // of a genesis.
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << c.name << ": " << result.err;
        EXPECT_TRUE(result.err.starts_with("bnv chain genesis: ")) << c.name << ": " << result.err;
    }
}

// ASSERT needs a function returning void, so failures are recorded with EXPECT and an empty list
// is returned. The size checks in the test then stop it before it indexes.
std::vector<GenesisAccount> read_accounts(const ToolResult& result) {
    EXPECT_EQ(result.status, 0) << result.err;
    auto accounts = json::from_text<std::vector<GenesisAccount>>(result.out);
    EXPECT_TRUE(accounts.has_value()) << result.out;
    return accounts.value_or(std::vector<GenesisAccount>{});
}

// Sender i's seed as bench accounts documents it.
Bytes32 sender_seed(std::string_view text, std::uint64_t index) {
    Bytes message(text_bytes("bnv_bench_sender_v1").begin(),
                  text_bytes("bnv_bench_sender_v1").end());
    // Appends the text's length as eight bytes, highest first: for "load-1" seven zero bytes and
    // then 6. The text follows, then the index in the same form.
    for (int shift = 56; shift >= 0; shift -= 8)
        message.push_back(static_cast<std::uint8_t>(text.size() >> shift));
    message.insert(message.end(), text.begin(), text.end());
    for (int shift = 56; shift >= 0; shift -= 8)
        message.push_back(static_cast<std::uint8_t>(index >> shift));
    return sha3_256(message);
}

// Compares runs of the tool with each other and with a derivation done here, so a change to the
// scheme shows up even if the tool stays consistent with itself.
TEST_F(GenesisCommand, BenchAccountsFollowFromTheSeedTextAlone) {
    const auto accounts = [&](const std::string& suite, const std::string& count,
                              const std::string& text) {
        return read_accounts(
            run({"bench", "accounts", "--suite", suite, "--count", count, "--seed-text", text}));
    };
    const auto ml_dsa = accounts("mldsa", "3", "load-1");
    const auto one_time = accounts("winternitz", "3", "load-1");
    ASSERT_EQ(ml_dsa.size(), 3u);
    ASSERT_EQ(one_time.size(), 3u);

    // The same text gives the same accounts; a longer list begins with a shorter one.
    const auto again = accounts("mldsa", "2", "load-1");
    ASSERT_EQ(again.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(again[i].address, ml_dsa[i].address);

    // The documented derivation, computed here from its parts.
    const Bytes32 seed = sender_seed("load-1", 1);
    const auto key = MlDsaSecretKey::generate_with_randomness(MlDsaParameterSet::MlDsa65, seed);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(ml_dsa[1].address, address_for_key(QuantumSignatureSuite::MlDsa, key->public_key()));
    // Both suites start from the same seed for a given sender; only the key made from it differs.
    EXPECT_EQ(one_time[1].address, QuantumKeyPair::from_seed(seed).address());

    // Another text: other accounts.
    const auto other = accounts("mldsa", "3", "load-2");
    // Compares every pair, so an address that merely moved to another position would be caught as
    // well.
    for (const auto& account : other) {
        for (const auto& known : ml_dsa) EXPECT_NE(account.address, known.address);
    }
    for (const auto& account : ml_dsa) {
        EXPECT_TRUE(is_canonical_address(account.address)) << account.address;
        // No --balance was given, so this is the tool's default amount.
        EXPECT_EQ(account.balance, 1000 * kUnitsPerBnv);
    }
    const auto funded = read_accounts(run({"bench", "accounts", "--suite", "winternitz", "--count",
                                           "1", "--seed-text", "load-1", "--balance", "2.5"}));
    ASSERT_EQ(funded.size(), 1u);
    // The balance is no part of the derivation: the address matches the one from the run with the
    // default amount.
    EXPECT_EQ(funded[0].address, one_time[0].address);
    EXPECT_EQ(funded[0].balance, 2 * kUnitsPerBnv + kUnitsPerBnv / 2);

    // A count of zero, a suite name the tool does not take, and a missing seed text are each
    // refused as unreadable options, with status 2.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--suite", "mldsa", "--count", "0", "--seed-text", "t"},
          std::vector<std::string>{"--suite", "lms", "--count", "1", "--seed-text", "t"},
          std::vector<std::string>{"--suite", "mldsa", "--count", "1"}}) {
        std::vector<std::string> full{"bench", "accounts"};
        full.insert(full.end(), args.begin(), args.end());
        const ToolResult refused = run(full);
        EXPECT_EQ(refused.status, 2) << refused.err;
        EXPECT_EQ(refused.out, "");
    }
}

}  // namespace
}  // namespace bnv::cli

#endif
