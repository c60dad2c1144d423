// The records' JSON forms: every record made by the library reads back equal and
// writes back the same bytes, and untrusted input is refused with its path named.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "bnv/json.hpp"
#include "common/utf8.hpp"

namespace bnv {
// VdfOutput declares no comparison; the round trip needs one.
bool operator==(const VdfOutput& a, const VdfOutput& b) {
    // Defined in namespace bnv so that argument-dependent lookup finds it from the typed test,
    // which compares every record with ==.
    return a.output == b.output && a.checkpoints == b.checkpoints;
}
}  // namespace bnv

namespace bnv::json {
namespace {

// Unequal even to itself, so tests look for it with std::isnan instead of ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Parentheses matter here: with braces, 64 and '0' would be read as a list of two characters.
const std::string kZeros(64, '0');
const std::string kOnes(64, '1');

// The seed is fixed, so samples built separately start from the same key.
QuantumKeyPair key_pair() {
    Bytes32 seed;
    seed.fill(7);
    return QuantumKeyPair::from_seed(seed);
}

// Each call builds a fresh tree from one fixed seed; only next_leaf differs between the samples.
AccountChainStatefulHashTree tree(std::uint64_t next_leaf) {
    std::array<std::uint8_t, kTreeMasterSeedSize> seed;
    seed.fill(3);
    return AccountChainStatefulHashTree::create(seed, 2, next_leaf);
}

// The signature covers the hash of the message built from the transaction, so the transaction is
// made first with an empty envelope, and the envelope is filled in once the signature exists.
BatchedTransaction signed_tx(double amount) {
    const QuantumKeyPair key = key_pair();
    BatchedTransaction tx{"tx1", "0xBNV_alice", "0xBNV_bob", amount, {}};
    const QuantumSignature signature =
        key.sign(sha3_256(text_bytes(batch_transaction_message(tx)))).value();
    // Each begin and end pair must come from the same object, which is why the signature is kept
    // in a local.
    tx.envelope = {Bytes(key.public_key().begin(), key.public_key().end()),
                   Bytes(signature.begin(), signature.end()), QuantumSignatureSuite::Winternitz};
    return tx;
}

// One sample per record, each made by the library itself.
template <typename T>
T sample();

// The height of 1 is relied on by bad_inputs, which searches the written proof for that exact
// member. A different height here would leave its edits with nothing to replace.
template <>
StarkProof sample() {
    const std::vector<std::string> txs{"tx_mock_hash_001"};
    return PostQuantumSTARKVerifier::generate_state_stark_proof(kZeros, kOnes, txs, 1);
}
template <>
BatchedTransaction sample() {
    return signed_tx(12.5);
}
// The largest 64-bit height cannot pass through a double unchanged, and of the two amounts 12.5 is
// exact in binary while 0.1 is not, so the round trip covers both kinds.
template <>
AggregatedBatchProof sample() {
    const std::vector<BatchedTransaction> txs{signed_tx(12.5), signed_tx(0.1)};
    return BatchSignatureAggregator::aggregate_batch(std::numeric_limits<std::uint64_t>::max(),
                                                     kZeros, kOnes, txs)
        .value();
}
// Only 20000 of the 30000 staked attests, about 0.6667 and just under the 0.67 threshold. The
// result therefore carries a failure reason, whose text the missing_nullable case removes.
template <>
QuorumResult sample() {
    const ValidatorStakeMap stakes{{"0xBNV_a", 20000.0}, {"0xBNV_b", 10000.0}};
    const AttestationMap attestations{
        {"0xBNV_a", ThresholdHashQuorum::hash_attestation("0xBNV_a", "blk", "st", 9)}};
    return ThresholdHashQuorum{0.67}.aggregate_attestations("blk", "st", 9, attestations, stakes);
}
template <>
AgileSignatureEnvelope sample() {
    return signed_tx(1.0).envelope;
}
// Has to stand before the ciphertext sample, which calls it: a specialization must be declared
// before the first use that would instantiate the template.
template <>
KemPublicKey sample() {
    return PostQuantumP2PKem::keygen(text_bytes("seed")).public_key;
}
template <>
KemCiphertext sample() {
    return PostQuantumP2PKem::encapsulate(sample<KemPublicKey>(), text_bytes("e")).ciphertext;
}
// The signature must have at least one auth_path element, since the text_list_element case inserts
// a number in front of the first.
template <>
StatefulSignature sample() {
    Bytes32 digest;
    digest.fill(0x5a);
    return tree(5).sign_digest(digest).value();
}
// The output needs at least one checkpoint, because the element_path case damages the first one in
// the list.
template <>
VdfOutput sample() {
    return PostQuantumVDF{100}.evaluate(text_bytes("genesis_seed_entropy"), 1000);
}
template <>
KeyPairPublic sample() {
    return public_parts(key_pair());
}
template <>
TreePublic sample() {
    return public_parts(tree(11));
}
// The values reach from 0.1 to 1e300, and one key contains a space, which a path can only show in
// brackets and quotes.
template <>
ValidatorStakeMap sample() {
    return {{"0xBNV_a", 10000.0}, {"0xBNV_b", 0.1}, {"with space", 1e300}};
}
// The values are plain text, not bytes: "0xCD" must come back with its prefix and capitals, where
// a hex field would refuse the one and lower the other.
template <>
AttestationMap sample() {
    return {{"0xBNV_b", "ab"}, {"0xBNV_a", "0xCD"}};
}

template <typename T>
class RoundTrip : public testing::Test {};

using Records =
    testing::Types<StarkProof, BatchedTransaction, AggregatedBatchProof, QuorumResult,
                   AgileSignatureEnvelope, KemPublicKey, KemCiphertext, StatefulSignature,
                   VdfOutput, KeyPairPublic, TreePublic, ValidatorStakeMap, AttestationMap>;
// A type added to the list also needs its own sample specialization, as the primary template is
// declared without a body.
TYPED_TEST_SUITE(RoundTrip, Records);

// Equality catches a lost or changed field. Comparing the second text with the first also catches
// what == overlooks, such as a zero that lost its sign.
TYPED_TEST(RoundTrip, ReadsBackEqualAndWritesTheSameBytes) {
    const TypeParam original = sample<TypeParam>();
    const std::string text = to_text(original);
    const auto reread = from_text<TypeParam>(text);
    // Stops the test here on failure, because the next lines dereference the result.
    ASSERT_TRUE(reread.has_value()) << reread.error() << "\n" << text;
    EXPECT_TRUE(*reread == original) << text;
    EXPECT_EQ(to_text(*reread), text);
}

TEST(JsonForm, FieldsInLibraryOrderBytesAsLowerCaseHexSuiteByName) {
    const AgileSignatureEnvelope envelope{{0xAB, 0x01}, {0xFF}, QuantumSignatureSuite::MlDsa};
    // The byte 0x01 keeps its leading zero, and the text ends with a newline after the closing
    // brace.
    EXPECT_EQ(
        to_text(envelope),
        "{\n  \"public_key\": \"ab01\",\n  \"signature\": \"ff\",\n  \"suite\": \"MlDsa\"\n}\n");
    const StarkProof proof = sample<StarkProof>();
    // The expected start is exactly 40 characters long, counting both newlines, so it pins the
    // first member and the indentation.
    EXPECT_EQ(to_text(proof).substr(0, 40), "{\n  \"proof_version\": \"PQ-STARK-FRI-v2\",\n");
}

TEST(JsonForm, DoublesJsonCannotHoldAreStringsAndEveryDoubleIsExact) {
    // Besides the three values written as strings, these are the hard cases for exact decimals:
    // negative zero, the smallest subnormal, the largest finite double, and 0.1 + 0.2, which needs
    // 17 digits. The last literal is 2^53 + 1, which the compiler already rounds to
    // 9007199254740992.
    const ValidatorStakeMap stakes{{"a", kNaN},      {"b", kInf},
                                   {"c", -kInf},     {"d", -0.0},
                                   {"e", 5e-324},    {"f", 1.7976931348623157e308},
                                   {"g", 0.1 + 0.2}, {"h", 9007199254740993.0}};
    const std::string text = to_text(stakes);
    EXPECT_NE(text.find("\"a\": \"NaN\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"b\": \"inf\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"c\": \"-inf\""), std::string::npos) << text;
    const auto reread = from_text<ValidatorStakeMap>(text);
    ASSERT_TRUE(reread.has_value()) << reread.error();
    EXPECT_TRUE(std::isnan(reread->at("a")));
    for (const auto& [address, stake] : stakes) {
        // NaN was checked above and would fail the equality below.
        if (address == "a") continue;
        EXPECT_EQ(reread->at(address), stake) << address;
        // Negative and positive zero compare equal, so the sign needs its own check.
        EXPECT_EQ(std::signbit(reread->at(address)), std::signbit(stake)) << address;
    }
    EXPECT_EQ(to_text(*reread), text);
}

TEST(JsonForm, IntegersAcrossTheWholeUnsignedRangeAreExact) {
    // 2^53 + 1 is the first integer a double cannot hold; read through one, it would come back as
    // 2^53.
    for (const std::uint64_t height :
         {std::uint64_t{0}, std::uint64_t{1} << 53, (std::uint64_t{1} << 53) + 1,
          std::numeric_limits<std::uint64_t>::max()}) {
        StarkProof proof = sample<StarkProof>();
        proof.block_height = height;
        const std::string text = to_text(proof);
        // The trailing comma makes the search match the whole number and not just its first
        // digits.
        EXPECT_NE(text.find("\"block_height\": " + std::to_string(height) + ","),
                  std::string::npos);
        EXPECT_EQ(from_text<StarkProof>(text).value().block_height, height);
    }
}

TEST(JsonForm, NullFailureReasonAndIntegerStakesRead) {
    // Integers are accepted where a double is expected, and null stands for an absent reason. The
    // reader does not weigh the fields against each other: quorum_reached is true beside a NaN
    // threshold and the record still reads.
    const auto result = from_text<QuorumResult>(R"({"signers": [], "certificate_hash": "",
        "failure_reason": null, "stake_ratio": 1, "threshold_ratio": "NaN",
        "attested_stake": 0, "active_stake": -0.0, "block_height": 3, "quorum_reached": true})");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_FALSE(result->failure_reason.has_value());
    EXPECT_EQ(result->stake_ratio, 1.0);
    EXPECT_TRUE(std::isnan(result->threshold_ratio));
    EXPECT_TRUE(std::signbit(result->active_stake));
}

// Reading accepts either case, but writing has a single form, so input with capitals does not come
// back byte for byte.
TEST(JsonForm, UpperCaseHexIsReadAndWrittenLower) {
    const auto key = from_text<KemPublicKey>(R"({"bytes": "ABcd"})");
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(key->bytes, (Bytes{0xab, 0xcd}));
    EXPECT_EQ(to_text(*key), "{\n  \"bytes\": \"abcd\"\n}\n");
}

// Reads `text` as a T and keeps only the error text ("" on success).
template <typename T>
std::function<std::string(std::string_view)> reader() {
    // Hides T behind one function type, so cases for different records fit in the same vector. A
    // successful read yields a text that matches no expected error, so wrongly accepted input
    // fails its case.
    return [](std::string_view text) {
        const auto result = from_text<T>(text);
        return result ? std::string() : result.error();
    };
}

// Changes the first occurrence only. If there is none, the failure is reported and the text is
// returned unedited, since replacing at npos would throw.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

struct BadInput {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    std::string name;
    std::function<std::string(std::string_view)> read;
    std::string text;
    std::string error;  // the whole text, or its start when it ends in "..."
};

// GoogleTest finds this by argument-dependent lookup and prints the name alone, not the whole
// input, which in some cases is over 100,000 bytes long.
void PrintTo(const BadInput& input, std::ostream* os) { *os << input.name; }

std::vector<BadInput> bad_inputs() {
    const std::string proof = to_text(sample<StarkProof>());
    const std::string batch = to_text(sample<AggregatedBatchProof>());
    // The element_path case looks for the first quoted string indented by four spaces, which is
    // checkpoint 0, and puts one digit in front of it: 128 digits become 129, an odd number.
    const std::string vdf = to_text(sample<VdfOutput>());
    const std::string tx = to_text(sample<BatchedTransaction>());
    const std::string key = to_text(sample<KeyPairPublic>());
    const std::string tree_text = to_text(sample<TreePublic>());
    const std::string signature = to_text(sample<StatefulSignature>());
    // Includes the comma, so the member can be removed, or another added after it, and the text
    // remains well-formed JSON.
    const std::string height = "\"block_height\": 1,";
    // The brackets balance, so the text is valid JSON and only its depth can be the reason for
    // refusal.
    std::string deep(100, '[');
    deep += std::string(100, ']');

    // Offsets count from zero: the object with "00" takes 15 bytes, so a NUL right after it is at
    // 15, and at 16 after one more space. Long names are echoed up to 40 bytes: a field of 100000
    // leaves 99960. The long suite decodes to four bytes and 100000 W's, so 36 W's are shown and
    // 99964 bytes remain.
    return {
        {"truncated", reader<KemPublicKey>(), R"({"bytes": "00")", "malformed JSON: ..."},
        {"trailing_document", reader<KemPublicKey>(), R"({"bytes": "00"} {})",
         "malformed JSON: ..."},
        {"comment", reader<KemPublicKey>(), R"({"bytes": "00" /* c */})", "malformed JSON: ..."},
        {"invalid_utf8", reader<StarkProof>(), replaced(proof, "PQ-STARK", "PQ-\xff"),
         "malformed JSON: ..."},
        {"empty", reader<KemPublicKey>(), "", "malformed JSON: ..."},
        {"nul_after_document", reader<KemPublicKey>(),
         std::string(R"({"bytes": "00"})") + '\0' + R"({"b": 2} garbage)",
         "malformed JSON: a NUL byte at offset 15 ..."},
        {"nul_as_last_byte", reader<KemPublicKey>(), std::string(R"({"bytes": "00"} )") + '\0',
         "malformed JSON: a NUL byte at offset 16 ..."},
        {"nul_inside_document", reader<KemPublicKey>(),
         std::string(R"({"bytes": "0)") + '\0' + R"(0"})",
         "malformed JSON: a NUL byte at offset 12 ..."},
        {"too_deep", reader<KemPublicKey>(), deep, "$[0][0][0]..."},
        {"duplicate_key", reader<KemPublicKey>(), R"({"bytes": "00", "bytes": "01"})",
         "$.bytes: duplicate field"},
        {"duplicate_nested", reader<AggregatedBatchProof>(),
         replaced(batch, "\"proof_version\": ", "\"proof_version\": \"x\", \"proof_version\": "),
         "$.stark_proof.proof_version: duplicate field"},
        {"missing_field", reader<StarkProof>(), replaced(proof, height, ""),
         "$.block_height: missing field"},
        {"unknown_field", reader<StarkProof>(), replaced(proof, height, height + "\"x\": 0,"),
         "$.x: unknown field"},
        {"unknown_long_field", reader<StarkProof>(),
         replaced(proof, height, height + "\"" + std::string(100'000, 'k') + "\": 0,"),
         "$[\"" + std::string(40, 'k') + "\" and 99960 bytes more]: unknown field"},
        {"not_an_object", reader<StarkProof>(), "[]", "$: expected an object, got an array"},
        {"string_for_integer", reader<StarkProof>(),
         replaced(proof, height, "\"block_height\": \"1\","),
         "$.block_height: expected an unsigned 64-bit integer, got a string"},
        {"fraction", reader<StarkProof>(), replaced(proof, height, "\"block_height\": 1.5,"),
         "$.block_height: expected an unsigned 64-bit integer, got the fraction 1.5"},
        {"negative", reader<StarkProof>(), replaced(proof, height, "\"block_height\": -1,"),
         "$.block_height: expected an unsigned 64-bit integer, got the negative number -1"},
        {"two_to_the_64", reader<StarkProof>(),
         replaced(proof, height, "\"block_height\": 18446744073709551616,"),
         "$.block_height: expected an unsigned 64-bit integer, got 1.8446744073709552e+19, "
         "outside 0 .. 18446744073709551615"},
        {"exponent", reader<StarkProof>(), replaced(proof, height, "\"block_height\": 1e3,"),
         "$.block_height: expected an unsigned 64-bit integer, got 1000.0 (a decimal point or "
         "exponent; write a plain integer)"},
        {"bool_for_integer", reader<StarkProof>(),
         replaced(proof, height, "\"block_height\": true,"),
         "$.block_height: expected an unsigned 64-bit integer, got true"},
        {"number_overflow", reader<ValidatorStakeMap>(), R"({"a": 1e400})", "malformed JSON: ..."},
        {"word_for_double", reader<ValidatorStakeMap>(), R"({"a": "Infinity"})",
         "$.a: expected a number or one of the strings \"NaN\", \"inf\", \"-inf\", got the "
         "string \"Infinity\""},
        {"null_for_double", reader<ValidatorStakeMap>(), R"({"a b": null})",
         "$[\"a b\"]: expected a number, got null"},
        {"odd_hex", reader<KemPublicKey>(), R"({"bytes": "abc"})",
         "$.bytes: bad hex: odd number of digits (3)"},
        {"non_hex_digit", reader<KemPublicKey>(), R"({"bytes": "00zz"})",
         "$.bytes: bad hex: 'z' at position 2 is not a hex digit"},
        {"hex_prefix", reader<KemPublicKey>(), R"({"bytes": "0x00"})",
         "$.bytes: bad hex: write the digits without a \"0x\" prefix"},
        {"hex_short", reader<VdfOutput>(), replaced(vdf, "\"output\": \"", "\"output\": \"00"),
         "$.output: expected 64 bytes (128 hex digits), got 65 bytes"},
        {"element_path", reader<VdfOutput>(), replaced(vdf, "\n    \"", "\n    \"0"),
         "$.checkpoints[0]: bad hex: odd number of digits (129)"},
        {"unknown_suite", reader<BatchedTransaction>(),
         replaced(tx, "\"Winternitz\"", "\"Ed25519\""),
         "$.envelope.suite: unknown suite \"Ed25519\" (Winternitz, SlhDsa, MlDsa or Lms)"},
        {"unknown_long_suite", reader<BatchedTransaction>(),
         replaced(tx, "\"Winternitz\"", "\"\\u001b]0;" + std::string(100'000, 'W') + "\""),
         "$.envelope.suite: unknown suite \"\\u001b]0;" + std::string(36, 'W') +
             "\" and 99964 bytes more (Winternitz, SlhDsa, MlDsa or Lms)"},
        {"suite_number", reader<AgileSignatureEnvelope>(),
         R"({"public_key": "", "signature": "", "suite": 1})",
         "$.suite: expected a string, got the number 1"},
        {"missing_nullable", reader<QuorumResult>(),
         replaced(to_text(sample<QuorumResult>()),
                  "\"failure_reason\": \"Threshold ratio not met\",", ""),
         "$.failure_reason: missing field"},
        {"text_list_element", reader<StatefulSignature>(),
         replaced(signature, "\"auth_path\": [\n    \"", "\"auth_path\": [\n    7, \""),
         "$.auth_path[0]: expected a string, got the number 7"},
        {"foreign_address", reader<KeyPairPublic>(), replaced(key, "0xBNV_", "0xBNV_0"),
         "$.address: is not the address of public_key"},
        {"tree_leaf_hex", reader<TreePublic>(),
         replaced(tree_text, "\"leaf_public_keys\": [\n    \"", "\"leaf_public_keys\": [\n    \"f"),
         "$.leaf_public_keys[0]: bad hex: odd number of digits (65)"},
        {"tree_identity", reader<TreePublic>(), replaced(tree_text, "0xBNV_", "0xBNV_00"),
         "$.public_identity: is not \"0xBNV_\" followed by the root's hex"},
    };
}

class BadJson : public testing::TestWithParam<BadInput> {};

TEST_P(BadJson, IsRefusedNamingTheProblem) {
    const BadInput& c = GetParam();
    const std::string error = c.read(c.text);
    // The three dots are a marker in the table, not part of the message, so they are cut off
    // before the start is compared. Other cases must match in full.
    if (c.error.ends_with("...")) {
        EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 3))) << error;
    } else {
        EXPECT_EQ(error, c.error);
    }
}

// Names the tests after the cases instead of numbering them, so a failure points at its row.
INSTANTIATE_TEST_SUITE_P(Records, BadJson, testing::ValuesIn(bad_inputs()),
                         [](const auto& param_info) { return param_info.param.name; });

// What a syntax error echoes of the input is quoted and short: a huge token is
// cut, control characters and invalid UTF-8 appear as escapes, never as the
// bytes themselves.
TEST(JsonForm, ParseErrorsEchoAShortQuotedPartOfTheInput) {
    struct Case {
        std::string name;
        std::string text;
        std::string echo;  // must appear in the error
    };
    // A number cut off after its exponent's "e": the token is the whole number.
    std::string huge_number(10'000'001, '7');
    huge_number.front() = '1';
    huge_number.back() = 'e';
    // The huge token is counted with the bracket that ended it: 10000002 bytes less the 40 shown
    // leaves 9999962. In the last case the quote and 38 letters make 39 bytes. What remains is the
    // two-byte character and the control byte, already spelled as the eight characters <U+0001>,
    // hence 10.
    const Case cases[] = {
        {"huge_token", "[" + huge_number + "]",
         "last read: \"" + huge_number.substr(0, 40) + "\" and 9999962 bytes more"},
        {"invalid_utf8", "[\"PQ-\xff\"]", "last read: \"\\\"PQ-\\xff\""},
        {"escape_sequence", "[\"\x1b]0;PWNED\x07\"]", "last read: \"\\\"<U+001B>\""},
        // 40 bytes would end inside the two bytes of U+00E9: the cut comes before it.
        {"cut_inside_a_character", "[\"" + std::string(38, 'a') + "\xc3\xa9\x01\"]",
         "last read: \"\\\"" + std::string(38, 'a') + "\" and 10 bytes more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse(c.text);
        // Must stop the test on success, since there would be no error to read below.
        ASSERT_FALSE(parsed.has_value());
        const std::string& error = parsed.error();
        EXPECT_TRUE(error.starts_with("malformed JSON: ")) << error;
        EXPECT_NE(error.find(c.echo), std::string::npos) << error;
        // Holds for the ten-million-byte token too, so the length of a message does not grow with
        // the input.
        EXPECT_LT(error.size(), 300u);
        EXPECT_TRUE(is_utf8(error)) << error;
        EXPECT_TRUE(std::none_of(error.begin(), error.end(), [](char ch) {
            // Without the cast, a platform with signed char would see bytes from 0x80 up as
            // negative and take valid UTF-8 for control characters.
            return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f;
        })) << error;
    }
}

TEST(JsonForm, ATreeWhoseLeavesDoNotHashToItsRootIsRefused) {
    TreePublic tree_public = sample<TreePublic>();
    // Flips one bit and leaves every length as it was, so the text still has the right form and
    // only recomputing the root can expose it. The sample tree must have at least ten leaves.
    tree_public.leaf_public_keys[9][0] ^= 1;
    EXPECT_EQ(from_text<TreePublic>(to_text(tree_public)).error(),
              "$.root: is not the root of leaf_public_keys");
}

// A bare number is a whole document here, so the error path is just "$". The refused value is
// 2^63, one above the signed maximum; it fits an unsigned 64-bit integer, and a plain conversion
// from there would turn it into the signed minimum.
TEST(JsonForm, LargestUnsignedAndSignedLimitsRead) {
    EXPECT_EQ(from_text<std::uint64_t>("18446744073709551615").value(),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(from_text<std::int64_t>("-9223372036854775808").value(),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(from_text<std::int64_t>("9223372036854775808").error(),
              "$: expected a signed 64-bit integer, got 9223372036854775808, outside "
              "-9223372036854775808 .. 9223372036854775807");
}

}  // namespace
}  // namespace bnv::json
