// The threshold quorum: attestation hashes, which attestations count, the
// threshold decision and the certificate.

#include "bnv/threshold_quorum.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <sstream>

#include "crypto/keccak/sha3.hpp"
#include "support/vector_file.hpp"

namespace bnv {
namespace {

using test::load_vectors;

const std::string kBlock(64, 'a');
const std::string kState = "cd" + std::string(62, '0');
constexpr std::uint64_t kHeight = 42;

// The attestation that counts for this address at the fixed block, state root and height. Tests
// alter it, or vary one input, to get one that must not count.
std::string attest(std::string_view address) {
    return ThresholdHashQuorum::hash_attestation(address, kBlock, kState, kHeight);
}

// Appends rather than prepending to a temporary, which GCC 12 warns about (-Wrestrict).
std::string concat(std::string_view a, std::string_view b) {
    std::string out(a);
    out += b;
    return out;
}

// Changes the ASCII letters a to z and leaves the rest. It would also turn a leading 0x into 0X,
// which is not accepted as a prefix, so callers that want a prefix add it afterwards.
std::string upper(std::string text) {
    for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}

// Correct attestations from every address of `addresses`.
AttestationMap all_attest(std::initializer_list<std::string_view> addresses) {
    AttestationMap out;
    for (std::string_view a : addresses) out.emplace(std::string(a), attest(a));
    return out;
}

// State root and height are fixed, so attestations must be made for kState and kHeight. The block
// can be replaced, and must then match the one hashed into them.
QuorumResult aggregate(double threshold, const AttestationMap& attestations,
                       const ValidatorStakeMap& stakes, std::string_view block = kBlock) {
    const ThresholdHashQuorum quorum{threshold};
    return quorum.aggregate_attestations(block, kState, kHeight, attestations, stakes);
}

TEST(QuorumKnownAnswers, AttestationHashes) {
    for (const auto& rec :
         load_vectors("quorum_attestations.txt",
                      {"validator", "block_hash", "state_root", "height", "hash"})) {
        SCOPED_TRACE(rec.where());
        EXPECT_EQ(
            ThresholdHashQuorum::hash_attestation(rec.text("validator"), rec.text("block_hash"),
                                                  rec.text("state_root"), rec.number("height")),
            rec.text("hash"));
    }
}

TEST(QuorumKnownAnswers, CertificatesOverSortedSigners) {
    for (const auto& rec :
         load_vectors("quorum_certificates.txt", {"block_hash", "signers", "certificate"})) {
        SCOPED_TRACE(rec.where());
        const std::string block = rec.text("block_hash");
        std::istringstream words(rec.text("signers"));
        ValidatorStakeMap stakes;
        AttestationMap attestations;
        // Each signer gets stake 1 and a correct attestation for the record's own block, so all of
        // them must come back and the certificate covers them all.
        for (std::string signer; words >> signer;) {
            stakes.emplace(signer, 1.0);
            attestations.emplace(
                signer, ThresholdHashQuorum::hash_attestation(signer, block, kState, kHeight));
        }
        const QuorumResult result = aggregate(0.5, attestations, stakes, block);
        EXPECT_EQ(result.certificate_hash, rec.text("certificate"));
        EXPECT_TRUE(std::is_sorted(result.signers.begin(), result.signers.end()));
        EXPECT_EQ(result.signers.size(), stakes.size());
    }
}

// The block hash is a hex field: prefix and letter case do not matter. The
// address is text: another letter case is another validator.
TEST(QuorumAttestation, BlockHashFormsAgreeAndTheAddressIsHashedAsText) {
    const std::string address = "0xBNV_00ab";
    const std::string base =
        ThresholdHashQuorum::hash_attestation(address, kBlock, kState, kHeight);
    ASSERT_EQ(base.size(), 64u);
    // Prefixes are stripped repeatedly, so 0x0x before upper-case digits must give the same hash
    // as the bare lower-case form.
    for (const std::string& block : {"0x" + kBlock, upper(kBlock), "0x0x" + upper(kBlock)})
        EXPECT_EQ(ThresholdHashQuorum::hash_attestation(address, block, kState, kHeight), base)
            << block;
    // A capital 0X is not taken as a prefix, so the hash differs. Another letter case in the
    // address, or height 43 instead of 42, must change it as well.
    EXPECT_NE(ThresholdHashQuorum::hash_attestation(address, "0X" + kBlock, kState, kHeight), base);
    EXPECT_NE(ThresholdHashQuorum::hash_attestation("0xBNV_00AB", kBlock, kState, kHeight), base);
    EXPECT_NE(ThresholdHashQuorum::hash_attestation(address, kBlock, kState, kHeight + 1), base);

    const ValidatorStakeMap stakes{{address, 1.0}};
    const AttestationMap attestations{{address, base}};
    // The block argument matters both for checking attestations and for the certificate: given in
    // prefixed upper case, it must still accept the stored attestation and yield the same
    // certificate.
    const std::string certificate = aggregate(0.5, attestations, stakes).certificate_hash;
    EXPECT_EQ(aggregate(0.5, attestations, stakes, "0x" + upper(kBlock)).certificate_hash,
              certificate);
}

TEST(QuorumCounting, OnlyCorrectAttestationsOfStakedValidatorsCount) {
    // One row per staked validator: its stake, how its attestation is derived from its address,
    // and whether that must count. Rows that count use the bare hash, a 0x prefix or upper case.
    // The others have a 0X prefix, a stray space, another height, another address or no
    // attestation. The stakes all differ, which helps to tell from a wrong sum which row caused
    // it.
    struct Entry {
        std::string address;
        double stake;
        std::function<std::string(const std::string&)> attestation;  // from the address
        bool counts;
    };
    // Listed in ascending address order, the order in which signers come back.
    const std::vector<Entry> entries = {
        {"0xBNV_a1", 10, [](const std::string& a) { return attest(a); }, true},
        {"0xBNV_a2", 20, [](const std::string& a) { return concat("0x", attest(a)); }, true},
        {"0xBNV_a3", 30, [](const std::string& a) { return upper(attest(a)); }, true},
        {"0xBNV_a4", 40, [](const std::string& a) { return concat("0X", attest(a)); }, false},
        {"0xBNV_a5", 50, [](const std::string& a) { return concat(" ", attest(a)); }, false},
        {"0xBNV_a6", 60, [](const std::string& a) { return concat(attest(a), " "); }, false},
        {"0xBNV_a7", 70,
         [](const std::string& a) {
             return ThresholdHashQuorum::hash_attestation(a, kBlock, kState, kHeight + 1);
         },
         false},
        {"0xBNV_a8", 80, [](const std::string& a) { return attest(upper(a)); }, false},
        {"0xBNV_a9", 0.0, [](const std::string& a) { return attest(a); }, true},  // listed, adds 0
        {"0xBNV_b0", 5, nullptr, false},                                          // no attestation
    };
    // One pass over the table fills the inputs and the expected results. Signers are appended in
    // table order, so the rows must stay sorted by address.
    ValidatorStakeMap stakes;
    AttestationMap attestations;
    std::vector<std::string> expected_signers;
    double expected_attested = 0.0;
    double active = 0.0;
    for (const Entry& e : entries) {
        stakes.emplace(e.address, e.stake);
        // Each stake joins the total whether or not its owner attests correctly: 10 to 80 in steps
        // of 10 make 360, and 0 and 5 bring it to 365.
        active += e.stake;
        if (e.attestation) attestations.emplace(e.address, e.attestation(e.address));
        if (e.counts) {
            expected_signers.push_back(e.address);
            expected_attested += e.stake;
        }
    }
    // Correct hashes from addresses without a stake entry, one of them a staked
    // address in another letter case.
    attestations.emplace("0xBNV_zz", attest("0xBNV_zz"));
    attestations.emplace("0xBNV_A1", attest("0xBNV_A1"));

    const QuorumResult result = aggregate(0.5, attestations, stakes);
    EXPECT_EQ(result.signers, expected_signers);
    // Whole numbers of this size add up in double without rounding, so plain equality is enough:
    // 10 + 20 + 30 + 0 = 60.
    EXPECT_EQ(result.attested_stake, expected_attested);
    EXPECT_EQ(result.active_stake, active);
    EXPECT_EQ(result.stake_ratio, expected_attested / active);
    EXPECT_FALSE(result.quorum_reached);  // 60 of 365
    EXPECT_EQ(result.failure_reason, std::string(kThresholdNotMetError));

    // Rebuilds the certificate by hand: SHA3-256 over the bytes of the block hash field, then each
    // counted address as text in ascending order, with nothing in between. The validator with
    // stake 0 is among them.
    crypto::Sha3_256 certificate;
    certificate.update(field_bytes(kBlock));
    for (const std::string& s : expected_signers) certificate.update(text_bytes(s));
    EXPECT_EQ(result.certificate_hash, to_hex(certificate.finish()));
}

TEST(QuorumThreshold, ReachedAtOrAboveTheThreshold) {
    // The total is 4, so a and b together, or c alone, give a ratio of 2 / 4 = 0.5, which a double
    // holds exactly.
    const ValidatorStakeMap stakes{{"a", 1.0}, {"b", 1.0}, {"c", 2.0}};
    struct Case {
        const char* name;
        AttestationMap attestations;
        double threshold;
        bool reached;
        double ratio;
    };
    // nextafter gives the smallest double above 0.5, so a ratio of 0.5 misses it by the least
    // possible step. With nobody attesting the ratio is 0, which still meets a threshold of 0 or
    // below. An ordered comparison with NaN is false, so even full attestation must not reach a
    // NaN threshold.
    const Case cases[] = {
        {"exactly at", all_attest({"a", "b"}), 0.5, true, 0.5},
        {"just below", all_attest({"a", "b"}), std::nextafter(0.5, 1.0), false, 0.5},
        {"above", all_attest({"c"}), 0.4, true, 0.5},
        {"all", all_attest({"a", "b", "c"}), 1.0, true, 1.0},
        {"threshold above one", all_attest({"a", "b", "c"}), 1.01, false, 1.0},
        {"nobody, threshold 0", {}, 0.0, true, 0.0},
        {"nobody, negative threshold", {}, -0.5, true, 0.0},
        {"nobody, small threshold", {}, 0.01, false, 0.0},
        {"NaN threshold", all_attest({"a", "b", "c"}), std::numeric_limits<double>::quiet_NaN(),
         false, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QuorumResult r = aggregate(c.threshold, c.attestations, stakes);
        EXPECT_EQ(r.quorum_reached, c.reached);
        EXPECT_EQ(r.failure_reason.has_value(), !c.reached);
        if (!c.reached) {
            EXPECT_EQ(r.failure_reason, std::string(kThresholdNotMetError));
        }
        EXPECT_EQ(r.stake_ratio, c.ratio);
        EXPECT_EQ(r.active_stake, 4.0);
        EXPECT_EQ(r.attested_stake, 4.0 * c.ratio);
        EXPECT_EQ(r.block_height, kHeight);
        EXPECT_EQ(r.certificate_hash.size(), 64u);
        // NaN is unequal to itself, so EXPECT_EQ would fail even on a threshold handed back
        // unchanged.
        if (!std::isnan(c.threshold)) {
            EXPECT_EQ(r.threshold_ratio, c.threshold);
        }
    }
}

// Without correct attestations the certificate covers the block hash alone.
TEST(QuorumThreshold, NoCorrectAttestationCertifiesTheBlockHashAlone) {
    const ValidatorStakeMap stakes{{"a", 3.0}};
    // Sixty-four zeros are valid hex of the right length, so it is the comparison with the
    // expected hash that must reject them.
    const QuorumResult r = aggregate(0.5, {{"a", std::string(64, '0')}}, stakes);
    EXPECT_TRUE(r.signers.empty());
    EXPECT_EQ(r.attested_stake, 0.0);
    EXPECT_EQ(r.stake_ratio, 0.0);
    EXPECT_EQ(r.certificate_hash, to_hex(crypto::sha3_256({field_bytes(kBlock)})));
}

TEST(QuorumThreshold, NoPositiveActiveStakeLooksAtNoAttestation) {
    // The totals are 0, 0, 5 - 5 = 0 and -1, so none is above zero.
    const ValidatorStakeMap cases[] = {
        {},
        {{"a", 0.0}},
        {{"a", 5.0}, {"b", -5.0}},
        {{"a", -1.0}},
    };
    for (const ValidatorStakeMap& stakes : cases) {
        SCOPED_TRACE(stakes.size());
        // The attestations are correct, so counting them for a staked address would add a signer
        // and show up in the comparison with expected, which leaves the signers at their default.
        const QuorumResult r = aggregate(0.25, all_attest({"a", "b"}), stakes);
        QuorumResult expected;
        expected.failure_reason = std::string(kActiveStakeMissingError);
        expected.threshold_ratio = 0.25;
        expected.block_height = kHeight;
        EXPECT_EQ(r, expected);
        // -0.0 and 0.0 compare equal, so the sign has to be tested apart.
        EXPECT_FALSE(std::signbit(r.active_stake));
    }
}

// A map with a negative or non-finite stake (whose total is still positive or
// NaN) never reaches quorum and says why; every other field is what the count
// gives. Without the check, m = -25000 lets b alone reach ratio 2, and a NaN or
// infinite stake makes the ratio NaN.
TEST(QuorumThreshold, NegativeOrNonFiniteStakesFailClosed) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Plain equality fails for two NaNs, yet handles equal infinities.
    const auto same_double = [](double a, double b) {
        return (std::isnan(a) && std::isnan(b)) || a == b;
    };
    struct Case {
        const char* name;
        ValidatorStakeMap stakes;
        AttestationMap attestations;
        double attested;
        double active;
    };
    // In the second case the ratio is 2 / 4 = 0.5, below 0.67, so the threshold is missed too and
    // the stake error must take precedence. With an infinite stake that does not attest, the ratio
    // is 1 / infinity = 0. Adding infinity and minus infinity gives NaN for the active stake.
    const Case cases[] = {
        {"negative minority",
         {{"a", 20000.0}, {"b", 10000.0}, {"m", -25000.0}},
         all_attest({"b"}),
         10000.0,
         5000.0},
        {"negative, not attesting",
         {{"a", 3.0}, {"b", 2.0}, {"m", -1.0}},
         all_attest({"b"}),
         2.0,
         4.0},
        {"NaN", {{"a", kNaN}, {"b", 1.0}}, all_attest({"a", "b"}), kNaN, kNaN},
        {"infinite", {{"a", 1.0}, {"b", kInf}}, all_attest({"a", "b"}), kInf, kInf},
        {"infinite, not attesting", {{"a", 1.0}, {"m", kInf}}, all_attest({"a"}), 1.0, kInf},
        {"both infinities", {{"a", kInf}, {"m", -kInf}}, all_attest({"a"}), kInf, kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QuorumResult r = aggregate(0.67, c.attestations, c.stakes);
        EXPECT_FALSE(r.quorum_reached);
        EXPECT_EQ(r.failure_reason, std::string(kStakeInvalidError));
        EXPECT_TRUE(same_double(r.active_stake, c.active)) << r.active_stake;
        EXPECT_TRUE(same_double(r.attested_stake, c.attested)) << r.attested_stake;
        EXPECT_EQ(r.certificate_hash.size(), 64u);
        EXPECT_FALSE(r.signers.empty());
        EXPECT_EQ(r.block_height, kHeight);
    }
}

// Non-negative finite stakes, zero included, are judged by the ratio alone.
TEST(QuorumThreshold, ValidMapsAreJudgedByTheRatioAsBefore) {
    const ValidatorStakeMap valid{{"a", 20000.0}, {"b", 10000.0}, {"z", 0.0}};
    // b and z hold 10000 of 30000, about 0.333, which passes 0.3 here and misses 0.5 below. The
    // zero stake of z must not raise the stake error.
    const QuorumResult r = aggregate(0.3, all_attest({"b", "z"}), valid);
    EXPECT_TRUE(r.quorum_reached);
    EXPECT_EQ(r.failure_reason, std::nullopt);
    EXPECT_EQ(r.stake_ratio, 10000.0 / 30000.0);
    const QuorumResult below = aggregate(0.5, all_attest({"b"}), valid);
    EXPECT_EQ(below.failure_reason, std::string(kThresholdNotMetError));
}

// Stakes 0.1, 0.2 and 0.3 sum to 0.6000000000000001 in ascending order and to 0.6
// in others. The counted stakes are summed in the same ascending order as the
// active stake, so every visiting order of the attestation map reaches a
// threshold of 1.0 and gives the same result, bit for bit.
TEST(QuorumOrdering, ResultDoesNotDependOnTheAttestationMapOrder) {
    const ValidatorStakeMap stakes{{"v1", 0.1}, {"v2", 0.2}, {"v3", 0.3}};
    std::vector<std::string> addresses{"v1", "v2", "v3"};
    std::set<std::vector<std::string>> visiting_orders;
    std::vector<QuorumResult> results;
    do {
        // Bucket count and insertion order can both change how a hash map is walked. Six
        // permutations times four counts make 24 results; next_permutation reaches all six because
        // addresses starts out sorted.
        for (std::size_t buckets : {1u, 7u, 64u, 1000u}) {
            AttestationMap attestations(buckets);
            for (const std::string& a : addresses) attestations.emplace(a, attest(a));
            std::vector<std::string> order;
            for (const auto& entry : attestations) order.push_back(entry.first);
            visiting_orders.insert(order);
            results.push_back(aggregate(1.0, attestations, stakes));
        }
    } while (std::next_permutation(addresses.begin(), addresses.end()));
    // If the maps had all been walked in one order, the equalities below would prove nothing.
    ASSERT_GT(visiting_orders.size(), 1u) << "the maps never visited in another order";

    // A threshold of 1.0 needs the two sums to agree: 0.6 attested against 0.6000000000000001
    // active would fall just short.
    EXPECT_TRUE(results.front().quorum_reached);
    EXPECT_EQ(results.front().attested_stake, results.front().active_stake);
    EXPECT_EQ(results.front().signers, (std::vector<std::string>{"v1", "v2", "v3"}));
    for (const QuorumResult& r : results) EXPECT_EQ(r, results.front());
}

}  // namespace
}  // namespace bnv
