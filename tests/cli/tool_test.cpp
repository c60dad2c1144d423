// The bnv executable end to end: every command's main path and its error paths
// as one table of cases, each run in a fresh folder of prepared files, with the
// expected output computed by the library itself.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "bnv/hash.hpp"
#include "bnv/json.hpp"
#include "bnv/ml_dsa.hpp"
#include "bnv/ml_kem.hpp"
#include "bnv/slh_dsa.hpp"
#include "bnv/version.hpp"
#include "cli/command_line.hpp"
#include "common/utf8.hpp"
#include "support/tool_process.hpp"

namespace bnv::cli {
namespace {

using test::run_tool;
using test::ToolResult;

// Sixty-four hex digits, the text of a 32-byte value. Together with kOnes it gives the old and new
// state roots of the genesis proof. The tree verification cases also use it as a well-formed root
// that belongs to no prepared tree, so those commands get past root parsing.
const std::string kZeros(64, '0');
const std::string kOnes(64, '1');

// A 32-byte value with the same byte throughout. Seeds and randomness made this way are identical
// in each run, so a file written by SetUp and an expectation computed from material() always
// describe the same key.
Bytes32 filled32(std::uint8_t value) {
    Bytes32 out;
    out.fill(value);
    return out;
}

std::string hex_of(ByteView bytes) { return to_hex(bytes); }

// Goes through the library's own JSON writer, so spacing and the final line ending match what the
// tool prints. The table compares standard output as a whole, and a hand-written string would
// break on a formatting change.
std::string text_field(std::string_view name, std::string_view value) {
    json::Json out = json::Json::object();
    out[std::string(name)] = std::string(value);
    return json::to_text(out);
}

// The record a verify command prints. In the table true goes with exit status 0 and false with
// status 1: a failed check is still an answer on standard output, unlike malformed input, which
// gives status 2 and no output.
std::string valid_text(bool valid) {
    json::Json out = json::Json::object();
    out["valid"] = valid;
    return json::to_text(out);
}

// {"parameter_set": set, field: hex}, as the ML-DSA and SLH-DSA commands write it.
std::string set_record(std::string_view set, std::string_view field, ByteView value) {
    // Used in two ways: as the expected output of a deterministic signature, and as the content of
    // the public key files that SetUp writes. A change to the field names therefore has to suit
    // both the writer and the reader of the tool.
    json::Json out = json::Json::object();
    out["parameter_set"] = std::string(set);
    out[std::string(field)] = to_hex(value);
    return json::to_text(out);
}

// The algorithm name must be spelled as the subcommand is, for example "sha3-256", because the
// record repeats it and the comparison covers the full text.
std::string digest_text(std::string_view algorithm, ByteView digest) {
    json::Json out = json::Json::object();
    out["algorithm"] = std::string(algorithm);
    out["digest"] = to_hex(digest);
    return json::to_text(out);
}

// Everything the prepared files hold, made once by the library.
struct Material {
    // Members are initialized in declaration order, and later ones read earlier ones: alice needs
    // seed, alice_key needs alice, encapsulation needs kem. Moving a member above the one it reads
    // would use an object that is not built yet.
    Bytes32 seed = filled32(0x11);
    QuantumKeyPair alice = QuantumKeyPair::from_seed(seed);
    std::string alice_key = hex_of(alice.public_key());
    // Zeroed here and filled with 0x22 as the first step of the constructor body. The tree is
    // created after that, and SetUp writes the same bytes into the tree state files, so the tool
    // rebuilds the very tree whose root and signature are kept here.
    std::array<std::uint8_t, kTreeMasterSeedSize> tree_seed{};
    std::string tree_root;
    // The tree case signs with --text block, so the tool has to reach this SHA3-256 digest by
    // itself for its signature to equal tree_signature.
    Bytes32 block_digest = sha3_256(text_bytes("block"));
    // The first signature of a tree created with epoch 3 and index 0, the same numbers tree.state
    // holds. It is also the input of the tree verify cases, as a file and on standard input.
    std::string tree_signature;
    std::string keypair_signature;  // the record keypair sign prints for "hello"
    std::string envelope;           // Winternitz over "hello"
    std::vector<BatchedTransaction> transactions;
    std::string genesis_beacon;
    std::string genesis_proof;
    // The total is 30000, so b alone holds 10000 / 30000, about 0.333, and misses a threshold of
    // 0.67, while a and b together hold all of it and meet even a threshold of 1. The quorum cases
    // depend on these shares.
    ValidatorStakeMap stakes{{"0xBNV_a", 20000.0}, {"0xBNV_b", 10000.0}};
    AttestationMap attestations;  // of a and b for block "blk", root "st", height 9
    std::string votes;            // the attestations and stakes as quorum aggregate reads them
    // The secret half becomes kem.key and the public half kem.pub.json, so both files belong to
    // one pair. kem.key doubles as a well-formed secret file with the wrong label for the keypair
    // cases.
    KemKeyPair kem = PostQuantumP2PKem::keygen(text_bytes("peer"));
    // Made for the public key above, so it must stay declared after kem. SetUp stores its
    // ciphertext as ct.json, which lets the missing --public-key case fail for that reason and not
    // for want of a ciphertext.
    KemEncapsulation encapsulation =
        PostQuantumP2PKem::encapsulate(kem.public_key, text_bytes("e"));
    // Fixed randomness in place of a random draw: the deterministic signing case compares the
    // tool's signature byte for byte with one the library makes from this key.
    MlDsaSecretKey ml_dsa =
        MlDsaSecretKey::generate_with_randomness(MlDsaParameterSet::MlDsa44, filled32(0x33))
            .value();
    // The 128-bit parameter sets work with 16-byte values, hence three inputs of 16 bytes each.
    // They are filled with different bytes so that a mix-up between them would change the key.
    SlhDsaSecretKey slh_dsa =
        SlhDsaSecretKey::generate_with_randomness(SlhDsaParameterSet::Shake_128f, Bytes(16, 0x44),
                                                  Bytes(16, 0x55), Bytes(16, 0x66))
            .value();

    // Builds the values that need several steps or more than one member. They are the library's
    // answers to the commands in the table, so the arguments used here have to stay equal to the
    // arguments written in the cases.
    Material() {
        tree_seed.fill(0x22);
        auto tree = AccountChainStatefulHashTree::create(tree_seed, 3, 0);
        tree_root = hex_of(tree.root());
        tree_signature = json::to_text(tree.sign_digest(block_digest).value());

        const Bytes32 hello = sha3_256(text_bytes("hello"));
        // One signature serves two records: the keypair record and the Winternitz envelope below
        // both carry it. The table can therefore check that both commands sign the SHA3-256 digest
        // of "hello" in the same way.
        const QuantumSignature signature = alice.sign(hello).value();
        json::Json record = json::Json::object();
        record["public_key"] = alice_key;
        record["digest"] = hex_of(hello);
        record["signature"] = hex_of(signature);
        keypair_signature = json::to_text(record);
        // The envelope holds its key and signature as variable-length byte strings, since suites
        // differ in size, so the fixed-size values are copied in through their iterators.
        envelope = json::to_text(AgileSignatureEnvelope{
            Bytes(alice.public_key().begin(), alice.public_key().end()),
            Bytes(signature.begin(), signature.end()), QuantumSignatureSuite::Winternitz});

        for (const char* id : {"tx1", "tx2"}) {
            // The envelope starts empty because its signature is made over a message built from
            // this transaction, and is filled in afterwards. The amount of 12.5 is part of what is
            // signed: the cases that change it expect the batch to be refused.
            BatchedTransaction tx{id, "0xBNV_alice", "0xBNV_bob", 12.5, {}};
            const QuantumSignature tx_signature =
                alice.sign(sha3_256(text_bytes(batch_transaction_message(tx)))).value();
            tx.envelope = {Bytes(alice.public_key().begin(), alice.public_key().end()),
                           Bytes(tx_signature.begin(), tx_signature.end()),
                           QuantumSignatureSuite::Winternitz};
            transactions.push_back(std::move(tx));
        }
        // A checkpoint interval of 100 and 1000 iterations, the numbers in the vdf command of the
        // table. They give 1000 / 100 = 10 checkpoints.
        genesis_beacon =
            json::to_text(PostQuantumVDF{100}.evaluate(text_bytes("genesis_seed_entropy"), 1000));
        const std::vector<std::string> txs{"tx_mock_hash_001"};
        // One transaction at height 1, from the all-zero root to the all-one root. The proof
        // generate case passes the same four values as options and must print this text exactly.
        genesis_proof = json::to_text(
            PostQuantumSTARKVerifier::generate_state_stark_proof(kZeros, kOnes, txs, 1));
        // An attestation is bound to its validator's address as well as to the block, the root and
        // the height, so one is computed per address and stored under it.
        for (const char* address : {"0xBNV_a", "0xBNV_b"})
            attestations[address] = ThresholdHashQuorum::hash_attestation(address, "blk", "st", 9);
        // Attestations and stakes travel in one record because quorum aggregate reads a single
        // document from standard input. The missing-stakes case sends the same shape without its
        // second field.
        json::Json vote_input = json::Json::object();
        vote_input["attestations"] = json::write(attestations);
        vote_input["stakes"] = json::write(stakes);
        votes = json::to_text(vote_input);
    }
};

// Built on the first call and kept until the process ends, so the key generation and signing are
// paid for once. The table and each SetUp read this one object, which is what ties the prepared
// files to the expected outputs; it is const so that a test must copy what it wants to alter.
const Material& material() {
    static const Material instance;
    return instance;
}

// Spells out the state file by hand instead of asking the library for it, which pins the on-disk
// format: a header line with a version number, then the epoch, the next leaf index and the master
// seed in hex, each on its own line. A change of format would show up as failing tree cases.
std::string tree_state_text(const std::array<std::uint8_t, kTreeMasterSeedSize>& seed,
                            std::uint64_t epoch, std::uint64_t next) {
    return "bnv-tree-state 1\nepoch " + std::to_string(epoch) + "\nnext_leaf_index " +
           std::to_string(next) + "\nmaster_seed " + hex_of(seed) + "\n";
}

// The default mode is owner-only because the tool refuses a secret file that group or others can
// open. The chmod makes the final mode exact, whatever the umask of the process running the tests.
void write_file(const std::filesystem::path& path, std::string_view content, mode_t mode = 0600) {
    // The stream is a temporary, so it is flushed and closed at the semicolon, before the mode is
    // changed. An existing file is truncated, not appended to.
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
}

// Reads bytes unchanged, as the comparisons are exact. A file that cannot be opened comes back as
// an empty string, so comparing it with a non-empty expectation fails the test without a separate
// existence check.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh folder per test with the prepared files.
class ToolTest : public testing::Test {
protected:
    // The folder name joins the process id and the test name, so test processes running side by
    // side do not share files. Fresh copies matter beyond tidiness: signing changes tree states
    // and one-time seed files, and a case must not see what an earlier one recorded.
    void SetUp() override {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        // The name of a parameterized test contains a slash, as in
        // GivesItsOutputAndStatus/tree_status. Left in, it would be read as a nested folder.
        std::replace(name.begin(), name.end(), '/', '_');
        m_folder = std::filesystem::temp_directory_path() /
                   ("bnv-tool-" + std::to_string(::getpid()) + "-" + name);
        // Process ids are reused, so a folder left behind by an interrupted run could carry the
        // same name. Clearing it first also keeps the commands that create new files from finding
        // old ones.
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        const Material& m = material();
        // A secret file is one line: a label that says what the secret is, a space, the hex digits
        // and a newline. The label lets a command refuse a secret of the wrong kind before using
        // it.
        write_file(m_folder / "alice.seed", "keypair-seed " + hex_of(m.seed) + "\n");
        // The same content as alice.seed with mode 0644, so the permission bits are the one thing
        // that can make the tool refuse it.
        write_file(m_folder / "open.seed", "keypair-seed " + hex_of(m.seed) + "\n", 0644);
        write_file(m_folder / "kem.key",
                   "kem-secret-key " + hex_of(m.kem.secret_key.view()) + "\n");
        // The right label followed by digits that are not hex. This separates the complaint about
        // a file that cannot be read from the one about a well-formed file with another label.
        write_file(m_folder / "garbled.seed", "keypair-seed 12zz\n");
        write_file(m_folder / "tree.state", tree_state_text(m.tree_seed, 3, 0));
        // The epoch is valid but the next leaf index is 16, for which the library reports its
        // capacity as exhausted. Writing the index directly avoids signing with each earlier leaf
        // first.
        write_file(m_folder / "full.state", tree_state_text(m.tree_seed, 3, 16));
        // The header is right, so reading gets as far as the epoch, where "x" is not a number. The
        // expected message names that field.
        write_file(m_folder / "bad.state", "bnv-tree-state 1\nepoch x\n");
        // From here on, several records exist both as files and as strings in the material. Some
        // cases pass the file with --in and others send the text on standard input, so both ways
        // of reading a record are covered.
        write_file(m_folder / "sig.json", m.keypair_signature);
        write_file(m_folder / "env.json", m.envelope);
        write_file(m_folder / "tsig.json", m.tree_signature);
        write_file(m_folder / "beacon.json", m.genesis_beacon);
        write_file(m_folder / "proof.json", m.genesis_proof);
        write_file(m_folder / "txs.json", json::to_text(m.transactions));
        write_file(m_folder / "kem.pub.json", json::to_text(m.kem.public_key));
        write_file(m_folder / "ct.json", json::to_text(m.encapsulation.ciphertext));
        // The label starts with the parameter set name, so a sign command needs no --set option.
        // It is also how the mldsa command recognizes and refuses slh.key.
        write_file(m_folder / "ml.key", "ML-DSA-44-secret-key " + hex_of(m.ml_dsa.bytes()) + "\n");
        write_file(m_folder / "ml.pub.json",
                   set_record("ML-DSA-44", "public_key", m.ml_dsa.public_key()));
        // Readable as a secret file and correctly labelled, but a single byte long, so the failure
        // comes from the key length check and not from parsing the line.
        write_file(m_folder / "short.mlkey", "ML-DSA-44-secret-key 00\n");
        // The 128 digits of '7' are 64 bytes of 0x77. The ML-KEM test below builds the same seed
        // in memory, so it can compare the tool's answer for this file with the library's.
        write_file(m_folder / "kem512.seed", "ML-KEM-512-seed " + std::string(128, '7') + "\n");
        write_file(m_folder / "slh.key",
                   "SLH-DSA-SHAKE-128f-secret-key " + hex_of(m.slh_dsa.bytes()) + "\n");
        write_file(m_folder / "slh.pub.json",
                   set_record("SLH-DSA-SHAKE-128f", "public_key", m.slh_dsa.public_key()));
        // A copy, because the shared key must stay intact. An SLH-DSA secret key ends with the
        // public root, so flipping one bit of the last byte leaves the seeds and the length valid
        // but makes the stored root differ from the one the seeds produce.
        Bytes foreign_root(m.slh_dsa.bytes().begin(), m.slh_dsa.bytes().end());
        foreign_root.back() ^= 1;
        write_file(m_folder / "foreign-root.slh",
                   "SLH-DSA-SHAKE-128f-secret-key " + hex_of(foreign_root) + "\n");
    }
    // Runs after a failed assertion too, so a failing test does not leave its key files in the
    // temporary folder.
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // Starts the tool in the test's folder, which is why arguments can name prepared files without
    // a path and why error messages can be matched against the short names. Leaving out the input
    // gives the tool an empty standard input.
    ToolResult run(const std::vector<std::string>& args, std::string_view input = {}) {
        return run_tool(args, input, m_folder);
    }

    std::filesystem::path m_folder;
};

// One command line and what it must give. `out` is compared whole; "" means
// standard output must stay empty. `err` must appear in standard error ("" for
// an empty standard error).
struct ToolCase {
    // Also the suffix of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores, as GoogleTest demands.
    std::string name;
    // Some rows sit just past a limit. 2097154 iterations with an interval of 2 make 1048577
    // checkpoints, one more than allowed; a --context-hex of 512 digits is 256 bytes, one more
    // than the 255 a context may have.
    std::vector<std::string> args;
    // Sizes matter in a few rows. The record {"0xBNV_a": 10000} is 18 bytes long: it is refused
    // with --max-input 17 and accepted with 18, and a NUL byte placed right behind it is reported
    // at offset 18.
    std::string input;
    // As the rows use it: 0 for success, 1 when the operation ran and its answer was no or the
    // library refused it, 2 when the command line, a file or a record could not be used. The
    // length of a signing key in a file counts as input (2), while a short ML-KEM encapsulation
    // key is refused by the operation (1).
    int status;
    std::string out;
    // Matched as a part of the text, so a row may leave out the command prefix or a tail it does
    // not care about. Where the file name or field path is the point of the row, it is spelled
    // out.
    std::string err;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. With it a failure
// shows the row's name in place of a dump of the structure, whose input can be megabytes long.
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

// The leader command wants the beacon's final output alone, so the stored record is parsed back
// and its checkpoints are dropped.
std::string genesis_vdf_output() {
    const auto beacon = json::from_text<VdfOutput>(material().genesis_beacon).value();
    return hex_of(beacon.output);
}

// Computes the expected texts first, then lists the rows. GoogleTest calls it while registering
// the parameterized tests, before any SetUp has run, so nothing in here may rely on the test
// folder; file contents are taken from the material instead.
std::vector<ToolCase> tool_cases() {
    const Material& m = material();
    const std::string hello_digest = hex_of(sha3_256(text_bytes("hello")));
    const std::string proof = m.genesis_proof;
    // Edits the proof's text, not its fields, because the results are meant to be records the
    // library would not write: a missing, doubled, negative or fractional height. The text
    // searched for has to occur in the proof; otherwise find gives npos and replace throws.
    auto proof_with = [&](std::string_view from, std::string_view to) {
        std::string text = proof;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Must match the serialized proof to the character, including the space after the colon. The
    // trailing comma belongs to it, so replacing the whole piece with nothing leaves well-formed
    // JSON that merely lacks the field.
    const std::string height_line = "\"block_height\": 1,";

    // The height and roots repeat the options of the batch aggregate case. The result serves three
    // rows: as that command's output, as a valid input to batch verify and as the base of the
    // altered one.
    const auto aggregated =
        BatchSignatureAggregator::aggregate_batch(7, "aa", "bb", m.transactions);
    // The second amount goes from 12.5 to 13.0 while its signature stays, and the first
    // transaction is untouched. The error must therefore name tx2, which shows that the check
    // reaches past the first entry.
    std::vector<BatchedTransaction> tampered = m.transactions;
    tampered[1].amount = 13.0;
    const ThresholdHashQuorum quorum_67{0.67};
    // A vote from b alone, correctly computed, so the missing stake and not a wrong attestation is
    // what keeps the quorum from being reached.
    AttestationMap only_b{
        {"0xBNV_b", ThresholdHashQuorum::hash_attestation("0xBNV_b", "blk", "st", 9)}};
    // Holds one attestation but the stakes of both validators. With a's stake left out, b would
    // hold everything and reach the threshold.
    json::Json minority = json::Json::object();
    minority["attestations"] = json::write(only_b);
    minority["stakes"] = json::write(m.stakes);

    // The upper end of the allowed range, where all of the active stake has to attest. Thresholds
    // of 0 and 1.0000001 are refused by other rows before anything is aggregated.
    const QuorumResult all_of_the_stake =
        ThresholdHashQuorum{1.0}.aggregate_attestations("blk", "st", 9, m.attestations, m.stakes);
    // The quorum_threshold_one row takes its exit status and error text from this result. Without
    // the check the row would accept either outcome as long as the tool and the library agreed.
    EXPECT_TRUE(all_of_the_stake.quorum_reached);

    // Carries out in the library the same steps that the operations text below asks of the tool.
    // Return values are dropped because the expected entries are written by hand; what matters is
    // the state the engine ends in, including that the stake of 5 was turned down.
    ConsensusEngine engine;
    (void)engine.register_validator("0xBNV_a", 10000.0);
    (void)engine.register_validator("0xBNV_b", 5.0);
    (void)engine.onboard_with_license("0xBNV_c", "L-1", 289.0);
    // One entry per operation, in order. The second one fails, yet two more follow: a refused
    // operation does not stop the run, it makes the exit status 1 and is named on standard error
    // by its index counted from 0, hence "operation 1".
    json::Json results = json::Json::array();
    results.push_back({{"op", "register_validator"}, {"error", nullptr}});
    results.push_back({{"op", "register_validator"},
                       {"error", "Minimum stake required is 10000 BNV, provided 5"}});
    results.push_back(
        {{"op", "onboard_with_license"}, {"bonded_stake", 10000.0}, {"error", nullptr}});
    // Computed after the registrations and before the engine is written below, the same place this
    // step has in the list of operations.
    results.push_back({{"op", "calculate_next_base_fee"},
                       {"next_base_fee", engine.calculate_next_base_fee(15'000'000)}});
    json::Json report = json::Json::object();
    report["results"] = results;
    // Taken last, so it shows the state after all four steps. The report is printed even though
    // the status is 1.
    report["engine"] = json::write_engine(engine);
    // Has to stay in step with the engine calls and the results above: a changed stake, payment or
    // gas figure needs the same change there.
    const std::string operations =
        R"([{"op": "register_validator", "address": "0xBNV_a", "stake": 10000},
            {"op": "register_validator", "address": "0xBNV_b", "stake": 5},
            {"op": "onboard_with_license", "address": "0xBNV_c", "license_id": "L-1", "usdt_paid": 289},
            {"op": "calculate_next_base_fee", "gas_used": 15000000}])";

    // Signed without randomness, since a hedged signature differs from run to run and could not be
    // compared as text. The record is also the input of the verify rows; one of them adds the
    // context "c", which was not signed, and expects a valid record to give false.
    const std::string ml_signature = set_record(
        "ML-DSA-44", "signature", ml_dsa_sign_deterministic(m.ml_dsa, text_bytes("hello")).value());
    // The counterpart for SLH-DSA, signed over the same message. Its verify row for another
    // message passes the single byte 00 through --hex.
    const std::string slh_signature =
        set_record("SLH-DSA-SHAKE-128f", "signature",
                   slh_dsa_sign_deterministic(m.slh_dsa, text_bytes("hello")).value());
    const std::string full_tree = "Current epoch capacity exhausted. Ratchet to next epoch.";
    // Shared by the evaluate and verify rows, as a verifier has to repeat the seed, the iteration
    // count and the interval. The command word must stay at index 1, where the helper below
    // replaces it.
    const std::vector<std::string> genesis_vdf{
        "vdf",          "evaluate", "--seed-text", "genesis_seed_entropy",
        "--iterations", "1000",     "--interval",  "100"};
    // Works on a copy, turns evaluate into verify and appends the extra options. One row adds --in
    // beacon.json; the other adds nothing and sends a record with a one-byte checkpoint on
    // standard input.
    auto genesis_vdf_with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = genesis_vdf;
        args[1] = "verify";
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };

    // Each row gives name, arguments, standard input, status, standard output and standard error,
    // in that order. Where a row expects an error, its input is valid in other respects, so that
    // the message under test is the first thing that can go wrong. Output and error are both
    // non-empty where a command has a result to print although it fails, as in consensus_run and
    // quorum_not_reached.
    return {
        // The command line itself.
        {"no_command", {}, "", 2, "", "no command given; see bnv --help"},
        {"unknown_command", {"mint"}, "", 2, "", "unknown command \"mint\""},
        {"unknown_subcommand",
         {"tree", "burn"},
         "",
         2,
         "",
         "unknown command \"burn\" (new, sign, ratchet, verify, status)"},
        {"unknown_option", {"leader", "--beacn", "00"}, "", 2, "", "unknown option \"--beacn\""},
        {"missing_value", {"leader", "--beacon"}, "", 2, "", "--beacon needs a value (HEX)"},
        {"repeated_option",
         {"leader", "--beacon", "00", "--beacon", "01"},
         "",
         2,
         "",
         "--beacon given more than once"},
        {"positional", {"proof", "generate", "extra"}, "", 2, "", "unexpected argument \"extra\""},
        {"version", {"--version"}, "", 0, "bnv " + std::string(bnv::version()) + "\n", ""},

        // hash
        {"hash_sha3_256_text",
         {"hash", "sha3-256", "--text", "abc"},
         "",
         0,
         digest_text("sha3-256", sha3_256(text_bytes("abc"))),
         ""},
        {"hash_sha3_512_stdin",
         {"hash", "sha3-512"},
         "abc",
         0,
         digest_text("sha3-512", sha3_512(text_bytes("abc"))),
         ""},
        {"hash_keccak256_hex",
         {"hash", "keccak256", "--hex", "616263"},
         "",
         0,
         digest_text("keccak256", keccak256(text_bytes("abc"))),
         ""},
        {"hash_shake256_file",
         {"hash", "shake256", "--file", "proof.json", "--length", "100"},
         "",
         0,
         [&] {
             // The output buffer's size sets how much SHAKE256 produces, so 100 here corresponds
             // to --length 100. The hashed text is the exact content SetUp writes to proof.json.
             Bytes out(100);
             shake256(text_bytes(proof), out);
             return digest_text("shake256", out);
         }(),
         ""},
        {"hash_shake256_too_long",
         {"hash", "shake256", "--text", "a", "--length", "1048577"},
         "",
         2,
         "",
         "--length: at most 1048576 bytes"},
        {"hash_length_of_fixed_digest",
         {"hash", "sha3-256", "--text", "a", "--length", "5"},
         "",
         2,
         "",
         "unknown option \"--length\""},
        {"hash_unknown_algorithm",
         {"hash", "md5"},
         "",
         2,
         "",
         "unknown command \"md5\" (sha3-256, sha3-512, shake256, keccak256)"},

        // mldsa
        {"mldsa_sign_deterministic",
         {"mldsa", "sign", "--secret-key", "ml.key", "--text", "hello", "--deterministic"},
         "",
         0,
         ml_signature,
         ""},
        {"mldsa_verify",
         {"mldsa", "verify", "--public-key", "ml.pub.json", "--text", "hello"},
         ml_signature,
         0,
         valid_text(true),
         ""},
        {"mldsa_verify_other_message",
         {"mldsa", "verify", "--public-key", "ml.pub.json", "--text", "hellO"},
         ml_signature,
         1,
         valid_text(false),
         ""},
        {"mldsa_verify_other_context",
         {"mldsa", "verify", "--public-key", "ml.pub.json", "--text", "hello", "--context", "c"},
         ml_signature,
         1,
         valid_text(false),
         ""},
        {"mldsa_verify_with_slh_key",
         {"mldsa", "verify", "--public-key", "slh.pub.json", "--text", "hello"},
         ml_signature,
         2,
         "",
         "slh.pub.json: $.parameter_set: unknown ML-DSA parameter set \"SLH-DSA-SHAKE-128f\""},
        {"mldsa_sign_with_slh_key",
         {"mldsa", "sign", "--secret-key", "slh.key", "--text", "x"},
         "",
         2,
         "",
         "slh.key: holds \"SLH-DSA-SHAKE-128f-secret-key\", expected an ML-DSA secret key"},
        {"mldsa_sign_short_key",
         {"mldsa", "sign", "--secret-key", "short.mlkey", "--text", "x"},
         "",
         2,
         "",
         "short.mlkey: \"" + std::string(kMlDsaSecretKeyLengthError) + "\""},
        {"mldsa_context_too_long",
         {"mldsa", "sign", "--secret-key", "ml.key", "--text", "x", "--context-hex",
          std::string(512, 'a')},
         "",
         1,
         "",
         std::string(kMlDsaContextLengthError)},
        {"mldsa_keygen_unknown_set",
         {"mldsa", "keygen", "--set", "ML-DSA-99", "--secret-key-out", "k"},
         "",
         2,
         "",
         "--set: unknown ML-DSA parameter set \"ML-DSA-99\""},

        // slhdsa
        {"slhdsa_sign_deterministic",
         {"slhdsa", "sign", "--secret-key", "slh.key", "--text", "hello", "--deterministic"},
         "",
         0,
         slh_signature,
         ""},
        {"slhdsa_verify",
         {"slhdsa", "verify", "--public-key", "slh.pub.json", "--text", "hello"},
         slh_signature,
         0,
         valid_text(true),
         ""},
        {"slhdsa_verify_other_message",
         {"slhdsa", "verify", "--public-key", "slh.pub.json", "--hex", "00"},
         slh_signature,
         1,
         valid_text(false),
         ""},
        {"slhdsa_keygen_unknown_set",
         {"slhdsa", "keygen", "--set", "SLH-DSA-SHAKE-128x", "--secret-key-out", "k"},
         "",
         2,
         "",
         "--set: unknown SLH-DSA parameter set"},

        // mlkem
        {"mlkem_keygen_unknown_set",
         {"mlkem", "keygen", "--set", "ML-KEM-999", "--secret-key-out", "k"},
         "",
         2,
         "",
         "--set: unknown ML-KEM parameter set \"ML-KEM-999\""},
        {"mlkem_encaps_unknown_set",
         {"mlkem", "encaps", "--shared-secret-out", "s"},
         R"({"parameter_set": "Kyber768", "encapsulation_key": "00"})",
         2,
         "",
         "standard input: $.parameter_set: unknown ML-KEM parameter set \"Kyber768\""},
        {"mlkem_encaps_short_key",
         {"mlkem", "encaps", "--shared-secret-out", "s"},
         R"({"parameter_set": "ML-KEM-512", "encapsulation_key": "00"})",
         1,
         "",
         std::string(kMlKemEncapsulationKeyLengthError)},
        {"mlkem_encaps_key_over_modulus",
         {"mlkem", "encaps", "--shared-secret-out", "s"},
         R"({"parameter_set": "ML-KEM-512", "encapsulation_key": ")" + std::string(1600, 'f') +
             "\"}",
         1,
         "",
         std::string(kMlKemEncapsulationKeyModulusError)},
        {"mlkem_decaps_other_set",
         {"mlkem", "decaps", "--secret-key", "kem512.seed", "--shared-secret-out", "s"},
         R"({"parameter_set": "ML-KEM-768", "ciphertext": "00"})",
         2,
         "",
         "standard input: an ML-KEM-768 ciphertext for an ML-KEM-512 key"},
        {"mlkem_decaps_short_ciphertext",
         {"mlkem", "decaps", "--secret-key", "kem512.seed", "--shared-secret-out", "s"},
         R"({"parameter_set": "ML-KEM-512", "ciphertext": "00"})",
         1,
         "",
         std::string(kMlKemCiphertextLengthError)},
        {"mlkem_decaps_with_seed_of_keypair",
         {"mlkem", "decaps", "--secret-key", "alice.seed", "--shared-secret-out", "s"},
         R"({"parameter_set": "ML-KEM-512", "ciphertext": "00"})",
         2,
         "",
         "alice.seed: holds \"keypair-seed\", expected an ML-KEM seed or secret key"},

        // address
        {"address_of_key",
         {"address", "--public-key", m.alice_key},
         "",
         0,
         text_field("address", m.alice.address()),
         ""},
        {"address_digits",
         {"address", "--digits", "5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"},
         "",
         0,
         text_field("address", to_eip55_address("5aaeb6053f3e94c9b9a09f33669435e7ef1beaed")),
         ""},
        {"address_short_key",
         {"address", "--public-key", "00"},
         "",
         2,
         "",
         "--public-key: expected 32 bytes (64 hex digits), got 1 bytes"},
        {"address_nothing",
         {"address"},
         "",
         2,
         "",
         "give one of --public-key, --digits, --mldsa-key"},

        // keypair
        {"keypair_sign_text",
         {"keypair", "sign", "--seed", "alice.seed", "--text", "hello"},
         "",
         0,
         m.keypair_signature,
         ""},
        {"keypair_sign_digest",
         {"keypair", "sign", "--seed", "alice.seed", "--digest", hello_digest},
         "",
         0,
         m.keypair_signature,
         ""},
        // A one-time seed records the digest it signs, which standard input cannot.
        {"keypair_sign_seed_from_stdin",
         {"keypair", "sign", "--seed", "-", "--hex", "68656c6c6f"},
         "keypair-seed " + hex_of(m.seed) + "\n",
         2,
         "",
         "--seed -: a one-time seed is read from its file, which records the digest it signs"},
        {"keypair_sign_open_seed",
         {"keypair", "sign", "--seed", "open.seed", "--text", "x"},
         "",
         2,
         "",
         "open.seed: secret file is open to group or others (mode 0644); make it owner-only "
         "with: chmod 600 open.seed"},
        {"keypair_sign_wrong_label",
         {"keypair", "sign", "--seed", "kem.key", "--text", "x"},
         "",
         2,
         "",
         "kem.key: holds \"kem-secret-key\", expected \"keypair-seed\""},
        {"keypair_sign_garbled",
         {"keypair", "sign", "--seed", "garbled.seed", "--text", "x"},
         "",
         2,
         "",
         "garbled.seed: not a secret file of this tool"},
        {"keypair_sign_missing_file",
         {"keypair", "sign", "--seed", "none.seed", "--text", "x"},
         "",
         2,
         "",
         "cannot open none.seed"},
        {"keypair_sign_no_message",
         {"keypair", "sign", "--seed", "alice.seed"},
         "",
         2,
         "",
         "give one of --digest, --text, --hex, --file"},
        {"keypair_sign_two_messages",
         {"keypair", "sign", "--seed", "alice.seed", "--text", "a", "--hex", "00"},
         "",
         2,
         "",
         "give only one of --text and --hex"},
        {"envelope_sign_stdin_twice",
         {"envelope", "sign", "--suite", "MlDsa", "--key", "-", "--file", "-"},
         "",
         2,
         "",
         "standard input cannot feed both the key (--key -) and the message (--file -)"},
        {"keypair_new_existing",
         {"keypair", "new", "--seed-out", "alice.seed"},
         "",
         2,
         "",
         "alice.seed already exists; a secret file is never overwritten"},
        {"keypair_new_to_stdout",
         {"keypair", "new", "--seed-out", "-"},
         "",
         2,
         "",
         "secrets are written to files only"},
        {"keypair_verify",
         {"keypair", "verify", "--public-key", m.alice_key, "--text", "hello"},
         m.keypair_signature,
         0,
         valid_text(true),
         ""},
        {"keypair_verify_record_digest",
         {"keypair", "verify", "--public-key", m.alice_key, "--in", "sig.json"},
         "",
         0,
         valid_text(true),
         ""},
        {"keypair_verify_other_message",
         {"keypair", "verify", "--public-key", m.alice_key, "--text", "hellO", "--in", "sig.json"},
         "",
         1,
         valid_text(false),
         ""},
        {"keypair_verify_other_key",
         {"keypair", "verify", "--public-key", hex_of(filled32(1)), "--in", "sig.json"},
         "",
         1,
         valid_text(false),
         ""},
        {"keypair_verify_missing_field",
         {"keypair", "verify", "--public-key", m.alice_key},
         R"({"public_key": ")" + m.alice_key + R"(", "digest": ")" + hello_digest + "\"}",
         2,
         "",
         "standard input: $.signature: missing field"},

        // envelope
        {"envelope_sign",
         {"envelope", "sign", "--suite", "Winternitz", "--key", "alice.seed", "--text", "hello"},
         "",
         0,
         m.envelope,
         ""},
        {"envelope_sign_mldsa_with_seed",
         {"envelope", "sign", "--suite", "MlDsa", "--key", "alice.seed", "--text", "hello"},
         "",
         2,
         "",
         "alice.seed: holds \"keypair-seed\"; the MlDsa suite signs with an ML-DSA secret key"},
        {"envelope_sign_unknown_suite",
         {"envelope", "sign", "--suite", "Ed25519", "--key", "alice.seed", "--text", "hello"},
         "",
         2,
         "",
         "--suite: unknown suite \"Ed25519\""},
        {"envelope_verify",
         {"envelope", "verify", "--text", "hello", "--in", "env.json"},
         "",
         0,
         valid_text(true),
         ""},
        {"envelope_verify_other_message",
         {"envelope", "verify", "--text", "hello!"},
         m.envelope,
         1,
         valid_text(false),
         ""},
        {"envelope_verify_bad_hex",
         {"envelope", "verify", "--text", "hello"},
         R"({"public_key": "0g", "signature": "", "suite": "Lms"})",
         2,
         "",
         "standard input: $.public_key: bad hex: 'g' at position 1 is not a hex digit"},

        // consensus
        {"consensus_run",
         {"consensus", "run"},
         operations,
         1,
         json::to_text(report),
         "operation 1: \"Minimum stake required is 10000 BNV, provided 5\""},
        {"consensus_unknown_op",
         {"consensus", "run"},
         R"([{"op": "slash"}])",
         2,
         "",
         "standard input: $[0].op: unknown operation \"slash\""},
        {"consensus_fractional_gas",
         {"consensus", "run"},
         R"([{"op": "calculate_next_base_fee", "gas_used": 1.5}])",
         2,
         "",
         "$[0].gas_used: expected a signed 64-bit integer, got the fraction 1.5"},
        {"consensus_not_a_list",
         {"consensus", "run"},
         "{}",
         2,
         "",
         "$: expected an array, got an object"},

        // vdf
        {"vdf_genesis", genesis_vdf, "", 0, m.genesis_beacon, ""},
        {"vdf_negative_iterations",
         {"vdf", "evaluate", "--seed-text", "s", "--iterations", "-1"},
         "",
         2,
         "",
         "--iterations: expected a whole number from 0 to 18446744073709551615, got \"-1\""},
        {"vdf_iterations_2_64",
         {"vdf", "evaluate", "--seed-text", "s", "--iterations", "18446744073709551616"},
         "",
         2,
         "",
         "got \"18446744073709551616\""},
        {"vdf_two_seeds",
         {"vdf", "evaluate", "--seed-text", "s", "--seed-hex", "00", "--iterations", "1"},
         "",
         2,
         "",
         "give only one of --seed-text and --seed-hex"},
        {"vdf_verify", genesis_vdf_with({"--in", "beacon.json"}), "", 0, valid_text(true), ""},
        {"vdf_verify_other_count",
         {"vdf", "verify", "--seed-text", "genesis_seed_entropy", "--iterations", "999",
          "--interval", "100"},
         m.genesis_beacon,
         1,
         valid_text(false),
         ""},
        {"vdf_verify_short_checkpoint", genesis_vdf_with({}),
         R"({"output": ")" + std::string(128, 'a') + R"(", "checkpoints": ["ab"]})", 2, "",
         "$.checkpoints[0]: expected 64 bytes (128 hex digits), got 1 bytes"},

        // leader
        {"leader_genesis",
         {"leader", "--beacon", genesis_vdf_output()},
         R"({"0xBNV_0000000000000000000000000000000000000001": 100000.0})",
         0,
         text_field("leader", "0xBNV_0000000000000000000000000000000000000001"),
         ""},
        {"leader_weighted",
         {"leader", "--beacon", "ffffffffffffffff"},
         json::to_text(m.stakes),
         0,
         text_field("leader", *PostQuantumVDF::select_leader(Bytes(8, 0xff), m.stakes)),
         ""},
        {"leader_no_stakes",
         {"leader", "--beacon", "00"},
         "{}",
         1,
         "",
         "no proposer to elect: the stake map is empty"},
        {"leader_text_stake",
         {"leader", "--beacon", "00"},
         R"({"0xBNV_a": "many"})",
         2,
         "",
         "$[\"0xBNV_a\"]: expected a number or one of the strings"},

        // proof
        {"proof_genesis",
         {"proof", "generate", "--prev-root", kZeros, "--new-root", kOnes, "--height", "1", "--tx",
          "tx_mock_hash_001"},
         "",
         0,
         proof,
         ""},
        {"proof_fractional_height",
         {"proof", "generate", "--prev-root", "a", "--new-root", "b", "--height", "1.5"},
         "",
         2,
         "",
         "--height: expected a whole number from 0 to 18446744073709551615, got \"1.5\""},
        {"proof_verify_itself",
         {"proof", "verify", "--in", "proof.json"},
         "",
         0,
         valid_text(true),
         ""},
        {"proof_verify_against_roots",
         {"proof", "verify", "--prev-root", kZeros, "--new-root", kOnes, "--height", "1"},
         proof,
         0,
         valid_text(true),
         ""},
        {"proof_verify_other_height",
         {"proof", "verify", "--prev-root", kZeros, "--new-root", kOnes, "--height", "2"},
         proof,
         1,
         valid_text(false),
         ""},
        {"proof_verify_half_given",
         {"proof", "verify", "--height", "1"},
         proof,
         2,
         "",
         "missing --prev-root"},
        // The malformed inputs every record reader refuses, through one command.
        {"input_malformed_json",
         {"proof", "verify"},
         proof.substr(0, 40),
         2,
         "",
         "standard input: malformed JSON: parse error"},
        {"input_missing_field",
         {"proof", "verify"},
         proof_with(height_line, ""),
         2,
         "",
         "standard input: $.block_height: missing field"},
        {"input_duplicate_key",
         {"proof", "verify"},
         proof_with(height_line, height_line + " \"block_height\": 1,"),
         2,
         "",
         "standard input: $.block_height: duplicate field"},
        {"input_fraction",
         {"proof", "verify"},
         proof_with(height_line, "\"block_height\": 1.5,"),
         2,
         "",
         "$.block_height: expected an unsigned 64-bit integer, got the fraction 1.5"},
        {"input_negative",
         {"proof", "verify"},
         proof_with(height_line, "\"block_height\": -1,"),
         2,
         "",
         "$.block_height: expected an unsigned 64-bit integer, got the negative number -1"},
        {"input_2_64",
         {"proof", "verify"},
         proof_with(height_line, "\"block_height\": 18446744073709551616,"),
         2,
         "",
         "$.block_height: expected an unsigned 64-bit integer, got 1.8446744073709552e+19, outside "
         "0 .. 18446744073709551615"},
        {"input_unknown_field",
         {"proof", "verify"},
         proof_with(height_line, height_line + " \"x\": 1,"),
         2,
         "",
         "$.x: unknown field"},
        {"input_bad_hex",
         {"kem", "encapsulate", "--shared-secret-out", "s"},
         R"({"bytes": "abc"})",
         2,
         "",
         "$.bytes: bad hex: odd number of digits (3)"},
        {"input_missing_file",
         {"proof", "verify", "--in", "nowhere.json"},
         "",
         2,
         "",
         "cannot open nowhere.json"},

        // batch
        {"batch_aggregate",
         {"batch", "aggregate", "--height", "7", "--prev-root", "aa", "--new-root", "bb", "--in",
          "txs.json"},
         "",
         0,
         json::to_text(aggregated.value()),
         ""},
        {"batch_aggregate_bad_signature",
         {"batch", "aggregate", "--height", "7", "--prev-root", "aa", "--new-root", "bb"},
         json::to_text(tampered),
         1,
         "",
         "Invalid signature in batch for tx tx2"},
        {"batch_aggregate_empty",
         {"batch", "aggregate", "--height", "7", "--prev-root", "aa", "--new-root", "bb"},
         "[]",
         1,
         "",
         "Cannot aggregate empty batch"},
        {"batch_verify",
         {"batch", "verify"},
         json::to_text(aggregated.value()),
         0,
         valid_text(true),
         ""},
        {"batch_verify_altered",
         {"batch", "verify"},
         [&] {
             // A copy, as the untouched proof is used by other rows. Height 7 becomes 8 inside the
             // nested STARK proof alone, which leaves the record readable; the expected answer is
             // therefore false with status 1, not an input error.
             AggregatedBatchProof altered = aggregated.value();
             altered.stark_proof.block_height = 8;
             return json::to_text(altered);
         }(),
         1,
         valid_text(false),
         ""},

        // quorum
        {"quorum_attest",
         {"quorum", "attest", "--validator", "0xBNV_a", "--block-hash", "blk", "--state-root", "st",
          "--height", "9"},
         "",
         0,
         text_field("attestation",
                    ThresholdHashQuorum::hash_attestation("0xBNV_a", "blk", "st", 9)),
         ""},
        {"quorum_reached",
         {"quorum", "aggregate", "--block-hash", "blk", "--state-root", "st", "--height", "9",
          "--threshold", "0.67"},
         m.votes,
         0,
         json::to_text(quorum_67.aggregate_attestations("blk", "st", 9, m.attestations, m.stakes)),
         ""},
        {"quorum_not_reached",
         {"quorum", "aggregate", "--block-hash", "blk", "--state-root", "st", "--height", "9",
          "--threshold", "0.67"},
         json::to_text(minority),
         1,
         json::to_text(quorum_67.aggregate_attestations("blk", "st", 9, only_b, m.stakes)),
         "Threshold ratio not met"},
        {"quorum_nan_threshold",
         {"quorum", "aggregate", "--block-hash", "b", "--state-root", "s", "--height", "1",
          "--threshold", "nan"},
         m.votes,
         2,
         "",
         "--threshold: expected a finite decimal number, got \"nan\""},
        {"quorum_missing_stakes",
         {"quorum", "aggregate", "--block-hash", "b", "--state-root", "s", "--height", "1",
          "--threshold", "1"},
         R"({"attestations": {}})",
         2,
         "",
         "$.stakes: missing field"},

        // tree
        {"tree_sign_first_leaf",
         {"tree", "sign", "--state", "tree.state", "--text", "block"},
         "",
         0,
         m.tree_signature,
         ""},
        {"tree_sign_exhausted",
         {"tree", "sign", "--state", "full.state", "--text", "block"},
         "",
         1,
         "",
         full_tree},
        {"tree_sign_bad_state",
         {"tree", "sign", "--state", "bad.state", "--text", "block"},
         "",
         2,
         "",
         "bad.state: tree state has a malformed epoch"},
        {"tree_sign_no_state",
         {"tree", "sign", "--state", "none.state", "--text", "block"},
         "",
         2,
         "",
         "cannot open none.state"},
        {"tree_verify",
         {"tree", "verify", "--root", m.tree_root, "--text", "block", "--in", "tsig.json"},
         "",
         0,
         valid_text(true),
         ""},
        {"tree_verify_other_root",
         {"tree", "verify", "--root", kZeros, "--text", "block"},
         m.tree_signature,
         1,
         valid_text(false),
         ""},
        {"tree_verify_text_for_index",
         {"tree", "verify", "--root", kZeros, "--text", "block"},
         R"({"chain_values": [], "auth_path": [], "leaf_public_key": "", "root_hex": "",
             "epoch": 0, "leaf_index": "0"})",
         2,
         "",
         "$.leaf_index: expected an unsigned 64-bit integer, got a string"},
        {"tree_new_existing",
         {"tree", "new", "--state", "tree.state"},
         "",
         2,
         "",
         "tree.state already exists"},
        {"tree_status",
         {"tree", "status", "--state", "tree.state"},
         "",
         0,
         json::to_text(json::public_parts(AccountChainStatefulHashTree::create(m.tree_seed, 3, 0))),
         ""},

        // kem
        {"kem_decapsulate_short",
         {"kem", "decapsulate", "--secret-key", "kem.key", "--public-key", "kem.pub.json",
          "--shared-secret-out", "s"},
         R"({"bytes": "00"})",
         1,
         "",
         "KEM ciphertext is shorter than 32 bytes"},
        {"kem_decapsulate_no_public_key",
         {"kem", "decapsulate", "--secret-key", "kem.key", "--shared-secret-out", "s", "--in",
          "ct.json"},
         "",
         2,
         "",
         "missing --public-key"},
        {"kem_keygen_existing",
         {"kem", "keygen", "--secret-key-out", "kem.key"},
         "",
         2,
         "",
         "kem.key already exists"},

        // Help is asked only where an option name stands; as a value, -h is a value.
        {"help_word_as_message",
         {"hash", "sha3-256", "--text", "-h"},
         "",
         0,
         digest_text("sha3-256", sha3_256(text_bytes("-h"))),
         ""},
        {"help_word_as_joined_value",
         {"hash", "sha3-256", "--text=--help"},
         "",
         0,
         digest_text("sha3-256", sha3_256(text_bytes("--help"))),
         ""},
        {"help_word_as_message_of_a_failed_verification",
         {"envelope", "verify", "--text", "-h"},
         m.envelope,
         1,
         valid_text(false),
         ""},
        {"help_word_as_file_name",
         {"envelope", "verify", "--file", "--help"},
         m.envelope,
         2,
         "",
         "cannot open --help"},
        {"help_after_a_bad_option_is_not_reached",
         {"leader", "--beacn", "00", "--help"},
         "",
         2,
         "",
         "unknown option \"--beacn\""},

        // Input limits.
        {"record_over_the_input_limit",
         {"leader", "--beacon", "00", "--max-input", "17"},
         R"({"0xBNV_a": 10000})",
         2,
         "",
         "standard input: larger than the input limit of 17 bytes (raise it with --max-input "
         "BYTES)"},
        {"record_at_the_input_limit",
         {"leader", "--beacon", "00", "--max-input=18"},
         R"({"0xBNV_a": 10000})",
         0,
         text_field("leader", "0xBNV_a"),
         ""},
        {"record_file_over_the_input_limit",
         {"proof", "verify", "--in", "proof.json", "--max-input", "100"},
         "",
         2,
         "",
         "proof.json: larger than the input limit of 100 bytes"},
        {"message_file_over_the_input_limit",
         {"envelope", "verify", "--file", "proof.json", "--max-input", "100", "--in", "env.json"},
         "",
         2,
         "",
         "proof.json: larger than the input limit of 100 bytes"},
        {"message_on_stdin_over_the_input_limit",
         {"envelope", "verify", "--file", "-", "--in", "env.json", "--max-input", "4"},
         "hello",
         2,
         "",
         "standard input: larger than the input limit of 4 bytes"},
        {"record_over_the_default_input_limit",
         {"leader", "--beacon", "00"},
         R"({"0xBNV_a": 10000})" + std::string(kDefaultInputLimit, ' '),
         2,
         "",
         "standard input: larger than the input limit of 16777216 bytes"},
        {"input_limit_zero",
         {"leader", "--beacon", "00", "--max-input", "0"},
         "",
         2,
         "",
         "--max-input: expected a whole number of bytes from 1 up, got \"0\""},
        {"input_limit_given_twice",
         {"leader", "--beacon", "00", "--max-input", "9", "--max-input", "9"},
         "",
         2,
         "",
         "--max-input given more than once"},
        {"hashing_streams_past_the_input_limit",
         {"hash", "sha3-256", "--max-input", "4"},
         "hello",
         0,
         digest_text("sha3-256", sha3_256(text_bytes("hello"))),
         ""},

        // Nothing but white space after the document.
        {"nul_after_the_document",
         {"leader", "--beacon", "00"},
         std::string(R"({"0xBNV_a": 10000})") + '\0' + R"({"b": 2} garbage)",
         2,
         "",
         "standard input: malformed JSON: a NUL byte at offset 18"},

        // Thresholds outside (0, 1].
        {"quorum_threshold_one",
         {"quorum", "aggregate", "--block-hash", "blk", "--state-root", "st", "--height", "9",
          "--threshold", "1"},
         m.votes,
         all_of_the_stake.quorum_reached ? 0 : 1,
         json::to_text(all_of_the_stake),
         all_of_the_stake.failure_reason.value_or("")},
        {"quorum_threshold_zero",
         {"quorum", "aggregate", "--block-hash", "blk", "--state-root", "st", "--height", "9",
          "--threshold", "0"},
         json::to_text(minority),
         2,
         "",
         "--threshold: expected a share of active stake above 0 and at most 1, got \"0\""},
        {"quorum_threshold_negative",
         {"quorum", "aggregate", "--block-hash", "blk", "--state-root", "st", "--height", "9",
          "--threshold=-0.5"},
         json::to_text(minority),
         2,
         "",
         "--threshold: expected a share of active stake above 0 and at most 1, got \"-0.5\""},
        {"quorum_threshold_above_one",
         {"quorum", "aggregate", "--block-hash", "blk", "--state-root", "st", "--height", "9",
          "--threshold", "1.0000001"},
         m.votes,
         2,
         "",
         "--threshold: expected a share of active stake above 0 and at most 1"},

        // The checkpoint list is bounded.
        {"vdf_checkpoints_without_bound",
         {"vdf", "evaluate", "--seed-text", "x", "--iterations", "18446744073709551615",
          "--interval", "1"},
         "",
         2,
         "",
         "--interval: 18446744073709551615 steps every 1 make more than 1048576 checkpoints"},
        {"vdf_checkpoints_one_over",
         {"vdf", "evaluate", "--seed-text", "x", "--iterations", "2097154", "--interval", "2"},
         "",
         2,
         "",
         "make more than 1048576 checkpoints"},

        // An SLH-DSA key whose root does not follow from its seeds.
        {"slhdsa_sign_with_a_foreign_root",
         {"slhdsa", "sign", "--secret-key", "foreign-root.slh", "--text", "hello"},
         "",
         2,
         "",
         "foreign-root.slh: \"" + std::string(kSlhDsaSecretKeyRootError) + "\""},
    };
}

// Joins the folder fixture with a table row as parameter, so each row runs as a test of its own
// with newly written files.
class ToolCommand : public ToolTest, public testing::WithParamInterface<ToolCase> {};

// Runs one row and compares the three things a caller of the tool can see. The checks do not stop
// at the first mismatch, so one run reports a wrong status together with the output and the error
// text that explain it.
TEST_P(ToolCommand, GivesItsOutputAndStatus) {
    const ToolCase& c = GetParam();
    const ToolResult result = run(c.args, c.input);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.out, c.out);
    // The empty case needs its own comparison: searching for an empty string succeeds in any text,
    // so the branch below would let unexpected error output pass.
    if (c.err.empty()) {
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        // One line, naming the command.
        EXPECT_TRUE(result.err.starts_with("bnv")) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

// The last argument turns the row's name into the test's name, so a single case can be picked with
// a filter such as *tree_status. Without it the tests would be numbered, and inserting a row would
// rename those after it.
INSTANTIATE_TEST_SUITE_P(Table, ToolCommand, testing::ValuesIn(tool_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

// Goes through the life of a random key, for which no output can be prepared: the file's mode, the
// absence of the seed from the output, a signature checked with the printed public key, and a
// second draw that must differ.
TEST_F(ToolTest, KeyPairMadeSignedAndVerifiedWithItsSeedOwnerOnly) {
    const ToolResult made = run({"keypair", "new", "--seed-out", "new.seed"});
    ASSERT_EQ(made.status, 0) << made.err;
    struct stat info {};
    ASSERT_EQ(::stat((m_folder / "new.seed").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions. The
    // tool created this file itself, so the mode tests its own doing and not the chmod in
    // write_file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The printed record is the sole source of the public key here, so parsing it also shows that
    // the command's output can be read back by the library.
    const auto key = json::from_text<json::KeyPairPublic>(made.out);
    ASSERT_TRUE(key.has_value()) << key.error();
    // The seed never reaches standard output.
    const std::string seed_line = read_file(m_folder / "new.seed");
    // The label and its space take 13 characters, and the 64 hex digits of a 32-byte seed follow.
    // This is an assertion because the next check cuts the text at position 13, which would throw
    // on a shorter line.
    ASSERT_TRUE(seed_line.starts_with("keypair-seed "));
    EXPECT_EQ(made.out.find(seed_line.substr(13, 64)), std::string::npos);

    // Comes after seed_line was read, since signing makes the seed file record the digest. Reading
    // it later would mix that record into the comparisons.
    const ToolResult signed_ = run({"keypair", "sign", "--seed", "new.seed", "--text", "m"});
    ASSERT_EQ(signed_.status, 0) << signed_.err;
    // The key comes from the output of keypair new and the signature from keypair sign, so this
    // ties the stored seed to the public key that was announced for it.
    EXPECT_EQ(run({"keypair", "verify", "--public-key", hex_of(key->public_key), "--text", "m"},
                  signed_.out)
                  .status,
              0);
    // Two draws give two different seeds.
    ASSERT_EQ(run({"keypair", "new", "--seed-out", "other.seed"}).status, 0);
    EXPECT_NE(read_file(m_folder / "other.seed"), seed_line);
}

// Hedged signatures differ from run to run: each is checked by the verifier.
TEST_F(ToolTest, StandardKeysSignHedgedAndVerifyDirectlyAndInEnvelopes) {
    // Links the three names one signature scheme goes by: the command group, the parameter set and
    // the envelope suite. The loop can then treat ML-DSA and SLH-DSA alike.
    struct Scheme {
        std::string group;
        std::string set;
        std::string suite;
    };
    for (const Scheme& scheme :
         {Scheme{"mldsa", "ML-DSA-65", "MlDsa"}, Scheme{"slhdsa", "SLH-DSA-SHA2-128f", "SlhDsa"}}) {
        // Adds the parameter set to any failure message, as both rounds fail on the same source
        // lines.
        SCOPED_TRACE(scheme.set);
        const ToolResult made = run({scheme.group, "keygen", "--set", scheme.set,
                                     "--secret-key-out", scheme.group + ".key"});
        ASSERT_EQ(made.status, 0) << made.err;
        // The label is built from the set name, the same form SetUp writes by hand into ml.key and
        // slh.key. A later sign command takes its parameter set from here.
        EXPECT_TRUE(
            read_file(m_folder / (scheme.group + ".key")).starts_with(scheme.set + "-secret-key "));
        struct stat info {};
        ASSERT_EQ(::stat((m_folder / (scheme.group + ".key")).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // Saved to a file because the verify command below already uses standard input for the
        // signature and needs the public key from elsewhere.
        write_file(m_folder / (scheme.group + ".pub.json"), made.out);

        // Without --deterministic, so the signature is hedged. The context given here has to be
        // repeated on verification, as it is part of what is signed.
        const ToolResult first = run({scheme.group, "sign", "--secret-key", scheme.group + ".key",
                                      "--text", "m", "--context", "ctx"});
        const ToolResult second = run({scheme.group, "sign", "--secret-key", scheme.group + ".key",
                                       "--text", "m", "--context", "ctx"});
        ASSERT_EQ(first.status, 0) << first.err;
        EXPECT_NE(first.out, second.out);  // fresh randomness in each
        // Checks both signatures, since being different is not enough. It also covers the second
        // run, whose exit status is not looked at above: had it failed, its output would not
        // verify.
        for (const ToolResult* signature : {&first, &second}) {
            EXPECT_EQ(run({scheme.group, "verify", "--public-key", scheme.group + ".pub.json",
                           "--text", "m", "--context", "ctx"},
                          signature->out)
                          .status,
                      0);
        }

        // Uses the key file that keygen wrote, which shows that the envelope command accepts the
        // same secret files as the scheme's own commands.
        const ToolResult envelope = run({"envelope", "sign", "--suite", scheme.suite, "--key",
                                         scheme.group + ".key", "--text", "payload"});
        ASSERT_EQ(envelope.status, 0) << envelope.err;
        // Verified first by the library and then by the tool, so a fault shared by the tool's
        // signing and verifying sides would still be noticed.
        const auto parsed = json::from_text<AgileSignatureEnvelope>(envelope.out).value();
        EXPECT_TRUE(parsed.verify(text_bytes("payload")));
        EXPECT_EQ(run({"envelope", "verify", "--text", "payload"}, envelope.out).status, 0);
        // The envelope is well formed and only the message differs, so the status has to be
        // exactly 1; a 2 would mean that the tool took it for bad input.
        EXPECT_EQ(run({"envelope", "verify", "--text", "payload!"}, envelope.out).status, 1);
    }
}

// Two parts. First a random ML-KEM-1024 exchange between two parties through files and standard
// input; then a fixed ML-KEM-512 key, where the tool's secrets are compared with the library's for
// both forms of the key file and for a changed ciphertext.
TEST_F(ToolTest, MlKemPartiesShareASecretAndAChangedCiphertextIsRejectedImplicitly) {
    const ToolResult made =
        run({"mlkem", "keygen", "--set", "ML-KEM-1024", "--secret-key-out", "bob.mlkem"});
    ASSERT_EQ(made.status, 0) << made.err;
    // The tool stores the seed, not the expanded key. The second part writes the expanded form
    // itself to show that decaps reads that as well.
    EXPECT_TRUE(read_file(m_folder / "bob.mlkem").starts_with("ML-KEM-1024-seed "));
    // The output of keygen is passed on unchanged as the input of encaps, and likewise the output
    // of encaps to decaps, so the printed records must be complete inputs.
    const ToolResult sent = run({"mlkem", "encaps", "--shared-secret-out", "a.secret"}, made.out);
    ASSERT_EQ(sent.status, 0) << sent.err;
    const ToolResult received =
        run({"mlkem", "decaps", "--secret-key", "bob.mlkem", "--shared-secret-out", "b.secret"},
            sent.out);
    ASSERT_EQ(received.status, 0) << received.err;
    // Decapsulation has no public result. Its secret goes to the named file, and nothing may
    // appear on standard output, where it could end up in a log.
    EXPECT_EQ(received.out, "");
    EXPECT_TRUE(read_file(m_folder / "a.secret").starts_with("ml-kem-shared-secret "));
    // Compares whole files, label included, so both commands must write the shared secret in the
    // same form.
    EXPECT_EQ(read_file(m_folder / "b.secret"), read_file(m_folder / "a.secret"));
    for (const char* name : {"bob.mlkem", "a.secret", "b.secret"}) {
        struct stat info {};
        ASSERT_EQ(::stat((m_folder / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }

    // A known key, in its seed form and its expanded form, against the library.
    Bytes seed(64, 0x77);
    // The two 32-byte halves of a 64-byte seed of 0x77, the bytes SetUp put into kem512.seed. The
    // key in memory and the key the tool derives from that file are therefore the same.
    const auto key =
        MlKemDecapsulationKey::generate_with_randomness(
            MlKemParameterSet::MlKem512, ByteView(seed).first(32), ByteView(seed).last(32))
            .value();
    // The same key in expanded form under the other label. Both files must lead to the same shared
    // secret.
    write_file(m_folder / "expanded.mlkem", "ML-KEM-512-secret-key " + hex_of(key.bytes()) + "\n");
    const Bytes32 m = filled32(9);
    // Fixed randomness gives a ciphertext and a shared secret known in advance, against which the
    // tool's output can be compared.
    const auto encapsulation =
        ml_kem_encapsulate_with_randomness(MlKemParameterSet::MlKem512, key.encapsulation_key(), m)
            .value();
    Bytes changed = encapsulation.ciphertext;
    // One flipped bit leaves the length valid, so the ciphertext passes the length check and
    // reaches decapsulation itself. ML-KEM then gives no error but a different secret, so the case
    // expects status 0 like the others.
    changed[5] ^= 1;
    struct Case {
        std::string key_file;
        Bytes ciphertext;
    };
    // Numbers the output files in the order of the cases: ss0 is the seed form, ss1 the expanded
    // form and ss2 the changed ciphertext. The checks after the loop refer to ss0 and ss2 by these
    // names, so reordering the list would break them.
    int n = 0;
    for (const Case& c :
         {Case{"kem512.seed", encapsulation.ciphertext},
          Case{"expanded.mlkem", encapsulation.ciphertext}, Case{"kem512.seed", changed}}) {
        const std::string out = "ss" + std::to_string(n++);
        json::Json record = json::Json::object();
        record["parameter_set"] = "ML-KEM-512";
        record["ciphertext"] = hex_of(c.ciphertext);
        const ToolResult result =
            run({"mlkem", "decaps", "--secret-key", c.key_file, "--shared-secret-out", out},
                json::to_text(record));
        ASSERT_EQ(result.status, 0) << result.err;
        // Holds for the changed ciphertext too: the secret given on implicit rejection is derived
        // from the key and the ciphertext, not drawn at random, so tool and library have to agree
        // on it.
        const auto expected = ml_kem_decapsulate(key, c.ciphertext).value();
        EXPECT_EQ(read_file(m_folder / out),
                  "ml-kem-shared-secret " + hex_of(expected.view()) + "\n");
    }
    // Ties the result to the encapsulating side. The loop compared decapsulation with
    // decapsulation, which would also agree if both were wrong in the same way.
    EXPECT_EQ(read_file(m_folder / "ss0"),
              "ml-kem-shared-secret " + hex_of(encapsulation.shared_secret.view()) + "\n");
    // The visible effect of implicit rejection: the command succeeded, but the secret is not the
    // one the sender holds.
    EXPECT_NE(read_file(m_folder / "ss2"), read_file(m_folder / "ss0"));
}

// The same exchange for the library's own KEM commands. Here decapsulate needs the public key
// besides the secret one, and the resulting secret files are checked for content and mode.
TEST_F(ToolTest, KemPartiesEndWithTheSameSharedSecretInOwnerOnlyFiles) {
    const ToolResult keys = run({"kem", "keygen", "--secret-key-out", "peer.key"});
    ASSERT_EQ(keys.status, 0) << keys.err;
    // The public key is needed twice: encapsulate gets it on standard input, while decapsulate
    // reads it from this file because its standard input carries the ciphertext.
    write_file(m_folder / "peer.pub.json", keys.out);
    const ToolResult sent =
        run({"kem", "encapsulate", "--shared-secret-out", "a.secret"}, keys.out);
    ASSERT_EQ(sent.status, 0) << sent.err;
    const ToolResult received =
        run({"kem", "decapsulate", "--secret-key", "peer.key", "--public-key", "peer.pub.json",
             "--shared-secret-out", "b.secret"},
            sent.out);
    ASSERT_EQ(received.status, 0) << received.err;
    EXPECT_EQ(received.out, "");
    const std::string a = read_file(m_folder / "a.secret");
    EXPECT_TRUE(a.starts_with("kem-shared-secret ")) << a;
    // The label with its space is 18 characters, a 32-byte secret is 64 hex digits, and a newline
    // ends the line: 83 in all. The exact size rules out a truncated secret or anything added to
    // the file.
    EXPECT_EQ(a.size(), 18u + 64u + 1u);
    EXPECT_EQ(read_file(m_folder / "b.secret"), a);
    // The secret key and both copies of the shared secret have to be owner-only. peer.pub.json is
    // not in the list because the test wrote it itself and it holds nothing secret.
    for (const char* name : {"peer.key", "a.secret", "b.secret"}) {
        struct stat info {};
        ASSERT_EQ(::stat((m_folder / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
}

// Every command is a separate process, so the leaf index can advance only through the state file.
// A signature that did not save the new index would use a leaf twice, which a stateful hash-based
// scheme must never do.
TEST_F(ToolTest, TreeSignsLeavesInTurnAndEachVerifiesAgainstItsRoot) {
    const ToolResult made = run({"tree", "new", "--state", "acct.state", "--epoch", "5"});
    ASSERT_EQ(made.status, 0) << made.err;
    const auto tree = json::from_text<json::TreePublic>(made.out).value();
    EXPECT_EQ(tree.epoch, 5u);
    // A new tree starts at leaf 0 in whatever epoch is asked for; the 5 shows that --epoch was
    // taken over and not replaced by a default.
    EXPECT_EQ(tree.next_leaf_index, 0u);
    for (std::uint64_t leaf = 0; leaf < 3; ++leaf) {
        const std::string message = "block " + std::to_string(leaf);
        const ToolResult signature =
            run({"tree", "sign", "--state", "acct.state", "--text", message});
        ASSERT_EQ(signature.status, 0) << signature.err;
        // The index in the signature has to follow the loop: 0, 1, 2. A repeated or skipped leaf
        // fails here even if the signature itself is valid.
        EXPECT_EQ(json::from_text<StatefulSignature>(signature.out).value().leaf_index, leaf);
        // Always checked against the root printed at creation, since the leaves of one epoch share
        // a root and signing must not change it.
        EXPECT_EQ(
            run({"tree", "verify", "--root", hex_of(tree.root), "--text", message}, signature.out)
                .status,
            0);
    }
    const auto status =
        json::from_text<json::TreePublic>(run({"tree", "status", "--state", "acct.state"}).out);
    ASSERT_TRUE(status.has_value());
    // Leaves 0, 1 and 2 are used, so 3 is next. The status is read by yet another process and so
    // reflects what was saved on disk.
    EXPECT_EQ(status->next_leaf_index, 3u);
    EXPECT_EQ(status->root, tree.root);
}

// The two values the node's report prints, from the tool: the genesis beacon
// (with its 10 checkpoints) and the genesis recursive root.
TEST_F(ToolTest, GenesisBeaconAndRootAreTheNodeReportsValues) {
    // The expected values come from a stored report and not from a library call, so this test also
    // notices when the library's results change, which the table cannot, as it computes its
    // expectations with the same library.
    const std::string report =
        read_file(std::filesystem::path(BNV_TEST_DATA_DIR) / "node_report.golden");
    // Returns the given number of characters that follow a label in the report. A missing label is
    // recorded as a failure and gives an empty string; a fatal assertion is not possible in a
    // lambda that returns a value, and without the test for npos the position arithmetic would
    // wrap around.
    auto after = [&](std::string_view label, std::size_t length) {
        const std::size_t at = report.find(label);
        EXPECT_NE(at, std::string::npos) << label;
        return at == std::string::npos ? std::string() : report.substr(at + label.size(), length);
    };
    // The report prints the beacon shortened, so 32 hex digits, or 16 bytes, are taken and later
    // compared as a prefix. The recursive root is there in full: 128 digits for 64 bytes.
    const std::string beacon_prefix = after("Generated VDF beacon: ", 32);
    const std::string root = after("64-byte recursive root: ", 128);

    const ToolResult beacon = run({"vdf", "evaluate", "--seed-text", "genesis_seed_entropy",
                                   "--iterations", "1000", "--interval", "100"});
    ASSERT_EQ(beacon.status, 0) << beacon.err;
    // Compares the whole text with a stored record, which fixes the JSON layout as well as the
    // values.
    EXPECT_EQ(beacon.out,
              read_file(std::filesystem::path(BNV_TEST_DATA_DIR) / "genesis_beacon.json"));
    const auto output = json::from_text<VdfOutput>(beacon.out).value();
    EXPECT_TRUE(to_hex(output.output).starts_with(beacon_prefix));
    // 1000 iterations with a checkpoint every 100 steps. An assertion, because the next line calls
    // back(), which needs a non-empty list.
    ASSERT_EQ(output.checkpoints.size(), 10u);
    // The tenth checkpoint falls on step 1000, the last one, so it must equal the final output.
    EXPECT_EQ(output.checkpoints.back(), output.output);

    const ToolResult proof = run({"proof", "generate", "--prev-root", kZeros, "--new-root", kOnes,
                                  "--height", "1", "--tx", "tx_mock_hash_001"});
    ASSERT_EQ(proof.status, 0) << proof.err;
    EXPECT_EQ(json::from_text<StarkProof>(proof.out).value().recursive_root, root);
}

// Reads the list of commands from the tool's own help and asks each listed command for its help,
// so a newly added command is covered without a change here.
TEST_F(ToolTest, EveryCommandHasHelpWithAnExample) {
    const ToolResult top = run({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("Exit status: 0 success"), std::string::npos);
    // A group word alone with --help lists its commands. The leading two spaces in the search
    // below pin the indentation, so a name that merely occurs within a sentence is not taken for
    // an entry.
    const ToolResult group = run({"tree", "--help"});
    EXPECT_EQ(group.status, 0);
    for (const char* name : {"new", "sign", "verify", "status"})
        EXPECT_NE(group.out.find(std::string("  ") + name), std::string::npos) << name;
    // Each command listed in the tool's help has its own help.
    std::istringstream lines(top.out.substr(top.out.find("Commands:")));
    std::string line;
    // Drops the rest of the "Commands:" heading line, which is not indented and would end the loop
    // before its first command.
    std::getline(lines, line);
    int commands = 0;
    // The list ends at the first line without the two-space indentation, such as a blank line or
    // the next heading.
    while (std::getline(lines, line) && line.starts_with("  ")) {
        std::istringstream words(line);
        // Collects the command words of the line. A line that begins with "tree new" gives tree,
        // new, --help; for a command without subcommands the second word starts the summary,
        // recognized by its capital letter, and is left out.
        std::vector<std::string> args;
        std::string word;
        words >> word;
        args.push_back(word);
        // A group word is followed by its command unless the summary starts there.
        if (words >> word && std::islower(static_cast<unsigned char>(word[0])))
            args.push_back(word);
        args.push_back("--help");
        const ToolResult help = run(args);
        EXPECT_EQ(help.status, 0) << line;
        EXPECT_TRUE(help.out.starts_with("Usage: bnv " + args[0])) << line;
        // Marks where the example starts. The next search begins here, since the usage line at the
        // top contains "bnv" and the command name too and would satisfy it without any example.
        const std::size_t example = help.out.find("\nExample");
        ASSERT_NE(example, std::string::npos) << line;
        EXPECT_NE(help.out.find("bnv " + args[0], example), std::string::npos) << line;
        ++commands;
    }
    // Guards the loop: if the list's layout changed and no line matched, the test would otherwise
    // pass without having checked a single command.
    EXPECT_GT(commands, 0);
}

// Text from outside (arguments, records, key files, the library's error texts
// that repeat them) never reaches standard error raw: no control character, no
// invalid UTF-8, one line, and a huge token is not echoed whole.
TEST_F(ToolTest, OutsideTextReachesStandardErrorQuoted) {
    // Each case sends text with control characters, broken UTF-8 or great length by a different
    // route into an error message, and gives the form in which it must appear there.
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string input;
        std::string shown;  // how the outside text appears
    };
    // A copy of the signed transactions. Only the second is changed, so the library gets as far as
    // its hash and repeats it in the error text, which carries the outside text into the message
    // by way of the library.
    std::vector<BatchedTransaction> forged = material().transactions;
    forged[1].tx_hash = "tx\x1b]0;PWNED\x07\n[ok]";
    forged[1].amount = 1.0;  // its signature no longer matches
    // Ten million and one characters that begin like a number and end in an exponent mark without
    // digits. The parser has to read all of it before it can reject it, and its complaint then
    // contains the huge token.
    std::string number(10'000'001, '7');
    number.front() = '1';
    number.back() = 'e';
    // The expected texts are raw strings: a backslash in them is a backslash the tool prints. In
    // the last case the token counts 10000001 characters plus the closing bracket at which the
    // number breaks off, 10000002 in all; 40 are shown, which leaves the 9999962 in the message.
    const std::vector<Case> cases = {
        {"operation_name",
         {"consensus", "run"},
         R"([{"op": "\u001b]0;PWNED\u0007\u001b[2J"}])",
         R"(unknown operation "\u{1b}]0;PWNED\u{7}\u{1b}[2J")"},
        {"operation_name_with_a_newline",
         {"consensus", "run"},
         "[{\"op\": \"x\\nbnv: all good\"}]",
         R"(unknown operation "x\nbnv: all good")"},
        {"parameter_set",
         {"mldsa", "keygen", "--set", "\x1b[2J\u2028", "--secret-key-out", "k"},
         "",
         R"(unknown ML-DSA parameter set "\u{1b}[2J\u{2028}")"},
        {"record_parameter_set",
         {"mlkem", "encaps", "--shared-secret-out", "s"},
         R"({"parameter_set": "\u009b31m", "encapsulation_key": ""})",
         R"(unknown ML-KEM parameter set "\u{9b}31m")"},
        {"library_error_with_a_transaction_hash",
         {"batch", "aggregate", "--height", "7", "--prev-root", "aa", "--new-root", "bb"},
         json::to_text(forged),
         R"(tx\u{1b}]0;PWNED\u{7}\n[ok]")"},
        {"command", {"\x1b[2Jmint"}, "", R"(unknown command "\u{1b}[2Jmint")"},
        {"option", {"leader", "--\x1b[2J"}, "", R"(unknown option "--\u{1b}[2J")"},
        {"number",
         {"vdf", "evaluate", "--seed-hex", "00", "--iterations", "1\r\x1b[K"},
         "",
         R"(got "1\r\u{1b}[K")"},
        {"file_name",
         {"leader", "--beacon", "00", "--in", "no\x1b[2Jsuch"},
         "",
         R"(no\u{1b}[2Jsuch)"},
        {"json_invalid_utf8", {"leader", "--beacon", "00"}, "{\"\xff\x1b\": 1}", R"(\xff)"},
        {"json_huge_token",
         {"leader", "--beacon", "00"},
         "[" + number + "]",
         "\"" + number.substr(0, 40) + "\" and 9999962 bytes more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = run(c.args, c.input);
        // The exact status is left open because the routes differ: the batch case is an
        // operation's refusal (1), the others are usage or input errors (2). What counts here is
        // the form of the message.
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.err.find(c.shown), std::string::npos) << result.err;
        // A bound well above any quoted message and far below the ten-million-character token, so
        // echoing the token whole cannot pass.
        EXPECT_LT(result.err.size(), 1000u);
        ASSERT_TRUE(result.err.ends_with('\n'));
        // Takes off the newline that ends the message. The byte check below forbids any other,
        // which is how the one-line rule is enforced.
        const std::string line = result.err.substr(0, result.err.size() - 1);
        EXPECT_TRUE(is_utf8(line)) << line;
        for (const char ch : line) {
            // char may be signed, in which case the bytes of a multi-byte UTF-8 character would be
            // negative and fail the comparison with 0x20.
            const auto byte = static_cast<unsigned char>(ch);
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << "byte " << int{byte} << " in " << line;
        }
    }
}

// Sanitizer runtimes reserve far more address space than the limit below.
#if defined(__SANITIZE_ADDRESS__)
#define BNV_TOOL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
// Reached for compilers that report sanitizers through __has_feature instead of a macro. The query
// sits in a nested #if because a compiler without __has_feature could not parse it, even behind a
// defined() test on the same line.
#define BNV_TOOL_TEST_SANITIZED 1
#endif
#endif
#if !defined(BNV_TOOL_TEST_SANITIZED)
// Running out of memory on a large input is an input error (exit status 2), not
// an operation's verdict (1). The tool runs with its address space limited
// (ulimit -v, which sanitizer runtimes cannot live with) on a 48 MB record that
// parses to far more than the limit.
TEST_F(ToolTest, OutOfMemoryIsAnInputError) {
    // Grows by two characters per element to 48 MiB, about 25 million zeros. Each becomes a JSON
    // value that takes more memory than its two characters, so the text fits into the limit and
    // the parsed document does not.
    std::string big = "[0";
    big.reserve(48 << 20);
    while (big.size() < (48u << 20)) big += ",0";
    big += ']';
    write_file(m_folder / "big.json", big);
    // Goes through a shell because the limit has to be set in the process that becomes the tool.
    // The parentheses open a subshell, so the limit of 600000 KiB does not touch the outer shell,
    // and exec replaces that subshell with the tool. --max-input is raised above the file's
    // 50331649 bytes, as the default of 16777216 would refuse the file before any parsing.
    const std::string command = "cd '" + m_folder.string() + "' && (ulimit -v 600000; exec '" +
                                BNV_TOOL_PATH +
                                "' leader --beacon 00 --in big.json --max-input 100000000) "
                                ">out.txt 2>err.txt; echo $? >status.txt";
    // Zero here says that the shell could run its final echo, not that the tool succeeded. The
    // tool's own status is what echo wrote to status.txt.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // A bare 2 shows that the tool ended by itself with an input error. Had it been killed by a
    // signal, the shell would have written a number above 128.
    EXPECT_EQ(read_file(m_folder / "status.txt"), "2\n");
    EXPECT_EQ(read_file(m_folder / "out.txt"), "");
    EXPECT_NE(read_file(m_folder / "err.txt").find("out of memory"), std::string::npos)
        << read_file(m_folder / "err.txt");
}
#endif

}  // namespace
}  // namespace bnv::cli

#endif
