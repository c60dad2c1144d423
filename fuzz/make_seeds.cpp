// Writes a seed corpus for every fuzz target: valid objects made by the library
// itself (signed envelopes of every suite, tree and key signatures, proofs,
// batches, quorums, beacons, KEM exchanges), each checked before it is written.
//
// Usage: bnv-fuzz-seeds FOLDER   (writes FOLDER/<target>/seed-<n>)

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "bnv/batch_aggregator.hpp"
#include "bnv/consensus.hpp"
#include "bnv/crypto_agility.hpp"
#include "bnv/hash.hpp"
#include "bnv/ledger.hpp"
#include "bnv/ml_dsa.hpp"
#include "bnv/ml_kem.hpp"
#include "bnv/p2p_kem.hpp"
#include "bnv/pq_vdf.hpp"
#include "bnv/slh_dsa.hpp"
#include "bnv/stark_verifier.hpp"
#include "bnv/stateful_hash_tree.hpp"
#include "bnv/threshold_quorum.hpp"
#include "cases.hpp"

#if defined(BNV_FUZZ_TOOL_SEEDS)
#include <limits>

#include "bnv/json.hpp"
#endif

namespace {

using namespace bnv;
namespace fs = std::filesystem;

// Each function below builds objects of one area with the library from fixed inputs, and hands
// them to the one Corpus that main creates. Signatures, proofs and keys pass through checked,
// which unwraps a result or ends the program, and many through require, which ends it when a check
// is false. Corpus then turns a typed case into bytes with fuzz::write_case, or takes bytes as
// they are, and writes one numbered file in the target's folder. Its counters are the only state
// the functions share. A failure part way leaves the files already written in place.
class Corpus {
public:
    explicit Corpus(fs::path root) : m_root(std::move(root)) {}

    // The case is serialised at once, so a caller may change the object afterwards and add it
    // again, as quorums does.
    template <typename Case>
    void add(const std::string& target, const Case& c) {
        const fs::path dir = m_root / target;
        fs::create_directories(dir);
        const Bytes bytes = fuzz::write_case(c);
        // A new target's counter starts at 0, so its files are seed-0, seed-1 and so on. The
        // stream is a temporary that closes at the end of the statement. A second run into the
        // same folder overwrites files of the same number and leaves higher-numbered ones alone.
        std::ofstream(dir / ("seed-" + std::to_string(m_counts[target]++)), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    // Raw bytes, for the targets that decode their whole input.
    void add_raw(const std::string& target, const Bytes& bytes) {
        const fs::path dir = m_root / target;
        fs::create_directories(dir);
        // The counters are shared with add, so typed and raw seeds of one target would continue a
        // single numbering and not overwrite each other.
        std::ofstream(dir / ("seed-" + std::to_string(m_counts[target]++)), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

private:
    fs::path m_root;
    std::map<std::string, int> m_counts;
};

// Seeds of the library's own kinds, filled with a simple counter pattern.
template <std::size_t N>
std::array<std::uint8_t, N> pattern(std::uint8_t start) {
    std::array<std::uint8_t, N> out;
    // The sum is cut to one byte: pattern<32>(200) runs 200, 207 and on to 249, then 256 becomes 0
    // at index 8. As 7 and 256 share no factor, no value repeats within the first 256 bytes.
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(start + 7 * i);
    return out;
}

Bytes bytes_of(std::string_view text) {
    // text_bytes gives a view of the caller's characters. Copying them gives a case its own bytes,
    // with the length taken from the view and not from a terminator.
    const ByteView b = text_bytes(text);
    return {b.begin(), b.end()};
}

template <typename T>
T checked(std::expected<T, std::string> value, const char* what) {
    // A seed that cannot be made stops the whole run with status 1, so callers use the returned
    // value without a test of their own.
    if (!value) {
        std::cerr << what << ": " << value.error() << "\n";
        std::exit(1);
    }
    return std::move(*value);
}

void require(bool condition, const char* what) {
    // Unlike an assert, this check stays in builds that define NDEBUG.
    if (!condition) {
        std::cerr << "seed does not verify: " << what << "\n";
        std::exit(1);
    }
}

const std::string kMessage = "0xBNV_a:0xBNV_b:10:tx_mock_hash_001";

// One envelope per suite over kMessage.
std::vector<AgileSignatureEnvelope> signed_envelopes() {
    std::vector<AgileSignatureEnvelope> out;
    const Bytes message = bytes_of(kMessage);

    const QuantumKeyPair key = QuantumKeyPair::from_seed(pattern<32>(1));
    // The key signs once, and both hash-based envelopes below carry this same signature and public
    // key; they differ only in the suite field. What is signed is the plain SHA3-256 of the
    // message, unlike the ML-DSA and SLH-DSA envelopes.
    const QuantumSignature chain_signature = checked(key.sign(sha3_256(message)), "sign");
    for (QuantumSignatureSuite suite :
         {QuantumSignatureSuite::Winternitz, QuantumSignatureSuite::Lms}) {
        out.push_back({Bytes(key.public_key().begin(), key.public_key().end()),
                       Bytes(chain_signature.begin(), chain_signature.end()), suite});
    }

    const auto ml_key = checked(
        MlDsaSecretKey::generate_with_randomness(MlDsaParameterSet::MlDsa44, pattern<32>(2)),
        "ML-DSA");
    // These suites sign envelope_digest, which also takes the suite and the public key. The key
    // must therefore exist before the digest, and a digest made for one key does not serve
    // another.
    const Bytes32 ml_digest =
        envelope_digest(QuantumSignatureSuite::MlDsa, ml_key.public_key(), message);
    out.push_back({Bytes(ml_key.public_key().begin(), ml_key.public_key().end()),
                   checked(ml_dsa_sign_deterministic(ml_key, ml_digest), "ML-DSA sign"),
                   QuantumSignatureSuite::MlDsa});

    // Both parameter sets go under the one SlhDsa suite value, so the result holds five envelopes:
    // two hash-based, one ML-DSA and two SLH-DSA.
    for (SlhDsaParameterSet set : {SlhDsaParameterSet::Sha2_128f, SlhDsaParameterSet::Shake_128f}) {
        const auto seed = pattern<16>(3);
        const auto slh_key = checked(
            SlhDsaSecretKey::generate_with_randomness(set, seed, pattern<16>(4), pattern<16>(5)),
            "SLH-DSA");
        const Bytes public_key(slh_key.public_key().begin(), slh_key.public_key().end());
        const Bytes32 digest = envelope_digest(QuantumSignatureSuite::SlhDsa, public_key, message);
        out.push_back({public_key,
                       checked(slh_dsa_sign_deterministic(slh_key, digest), "SLH-DSA sign"),
                       QuantumSignatureSuite::SlhDsa});
    }
    // Every envelope must verify over the same message that envelopes later stores beside it.
    for (const AgileSignatureEnvelope& e : out) require(e.verify(message), "envelope");
    return out;
}

void envelopes(Corpus& corpus) {
    for (const AgileSignatureEnvelope& e : signed_envelopes()) {
        corpus.add("envelope", fuzz::EnvelopeCase{static_cast<std::uint8_t>(e.suite),
                                                  e.public_key,
                                                  e.signature,
                                                  {bytes_of(kMessage)}});
    }
}

void ml_dsa(Corpus& corpus) {
    constexpr MlDsaParameterSet kSets[] = {MlDsaParameterSet::MlDsa44, MlDsaParameterSet::MlDsa65,
                                           MlDsaParameterSet::MlDsa87};
    // The index picks the parameter set, starts the key's seed pattern and is stored as the case's
    // set number, so the order of kSets is part of the seed format.
    for (std::uint8_t i = 0; i < 3; ++i) {
        const auto key =
            checked(MlDsaSecretKey::generate_with_randomness(kSets[i], pattern<32>(i)), "ML-DSA");
        const Bytes context = bytes_of("ctx");
        const Bytes message = bytes_of(kMessage);
        // The context is part of what ML-DSA signs, so signing, checking and the stored case must
        // all use the same "ctx".
        const Bytes signature =
            checked(ml_dsa_sign_deterministic(key, message, context), "ML-DSA sign");
        require(ml_dsa_verify(kSets[i], key.public_key(), message, signature, context), "ML-DSA");
        corpus.add("ml_dsa_verify",
                   fuzz::StandardVerifyCase{i,
                                            Bytes(key.public_key().begin(), key.public_key().end()),
                                            signature,
                                            context,
                                            {message}});
        const ByteView encoded = key.bytes();
        corpus.add("ml_dsa_secret_key",
                   fuzz::MlDsaSecretKeyCase{i, {Bytes(encoded.begin(), encoded.end())}});
    }
}

void slh_dsa(Corpus& corpus) {
    // The index stored in the case is the position in kSlhDsaParameterSets, which the verify
    // target uses to look the set up again. Skipped sets leave gaps and do not renumber the
    // others.
    for (std::uint8_t i = 0; i < kSlhDsaParameterSets.size(); ++i) {
        const SlhDsaParameterSet set = kSlhDsaParameterSets[i];
        // The fast ("f") sets sign quickly; the small ones need far longer.
        if (set != SlhDsaParameterSet::Sha2_128f && set != SlhDsaParameterSet::Shake_128f &&
            set != SlhDsaParameterSet::Sha2_192f)
            continue;
        const std::size_t n = slh_dsa_sizes(set).n;
        // All three seeds must be n bytes long, and n depends on the set: 16 for the 128-bit sets
        // and 24 for Sha2_192f.
        const Bytes sk_seed(n, 0x11), sk_prf(n, 0x22), pk_seed(n, 0x33);
        const auto key = checked(
            SlhDsaSecretKey::generate_with_randomness(set, sk_seed, sk_prf, pk_seed), "SLH-DSA");
        const Bytes public_key(key.public_key().begin(), key.public_key().end());
        const Bytes context = bytes_of("ctx");
        const Bytes message = bytes_of(kMessage);
        const Bytes signature =
            checked(slh_dsa_sign_deterministic(key, message, context), "SLH-DSA sign");
        require(slh_dsa_verify(set, public_key, message, signature, context), "SLH-DSA");
        corpus.add("slh_dsa_verify",
                   fuzz::StandardVerifyCase{i, public_key, signature, context, {message}});
    }
}

void tree(Corpus& corpus) {
    // A new tree is made for each leaf, so no signature depends on an earlier one having moved the
    // tree on.
    for (std::uint64_t leaf : {0u, 6u, 15u}) {
        AccountChainStatefulHashTree tree =
            AccountChainStatefulHashTree::create(pattern<64>(9), 5, leaf);
        const Bytes32 digest = sha3_256(text_bytes("pay 10 BNV"));
        const StatefulSignature s = checked(tree.sign_digest(digest), "tree sign");
        const std::string root = to_hex(tree.root());
        require(AccountChainStatefulHashTree::verify_signature(digest, s, root), "tree");
        // The root is stored twice: inside the signature and as the expected root. For leaf 6 the
        // expected one has "0x" in front and for the others it is bare, so the corpus holds both
        // spellings.
        corpus.add(
            "tree_verify",
            fuzz::TreeVerifyCase{digest, s.chain_values, s.auth_path, s.leaf_public_key, s.root_hex,
                                 s.epoch, s.leaf_index, leaf == 6 ? "0x" + root : root});
    }
}

void one_time_key(Corpus& corpus) {
    // Each start value gives a separate key that signs one digest. From 200 the pattern passes 255
    // and wraps, while from 1 it stays below 256 (1 + 7 * 31 = 218).
    for (std::uint8_t start : {std::uint8_t{1}, std::uint8_t{200}}) {
        const QuantumKeyPair key = QuantumKeyPair::from_seed(pattern<32>(start));
        const Bytes32 digest = sha3_256(text_bytes(kMessage));
        const QuantumSignature s = checked(key.sign(digest), "sign");
        require(QuantumKeyPair::verify(digest, s, key.public_key()), "one-time key");
        corpus.add("one_time_key_verify",
                   fuzz::OneTimeKeyCase{digest, key.public_key(), {Bytes(s.begin(), s.end())}});
    }
}

fuzz::ProofFields fields_of(const StarkProof& p) {
    // The values are matched by position, and the state proof target rebuilds a StarkProof in this
    // same order. A field moved here alone would land in the wrong place there.
    return {p.proof_version,  p.prev_state_root, p.new_state_root, p.trace_root,
            p.recursive_root, p.block_height,    p.tx_count};
}

void state_proofs(Corpus& corpus) {
    // The lists hold one, no and four hashes. The last mixes prefixed hex, upper-case hex, a
    // doubled prefix with non-hex letters, and plain text.
    const std::vector<std::vector<std::string>> tx_lists = {
        {"tx_mock_hash_001"}, {}, {"0xab12", "ABCD", "0x0xzz", "tx"}};
    std::uint64_t height = 1;
    for (const auto& txs : tx_lists) {
        // The previous root is bare and the next one prefixed, so both spellings of a root go
        // through generation and checking.
        const std::string prev(64, '0'), next = "0x" + std::string(64, '1');
        const StarkProof p =
            PostQuantumSTARKVerifier::generate_state_stark_proof(prev, next, txs, height);
        require(PostQuantumSTARKVerifier::verify_state_stark_proof(p), "state proof");
        // The proof's own inputs are stored with it, because the target also generates a fresh
        // proof from them. The heights come out as 1, 1001 and 2001.
        corpus.add("state_proof", fuzz::StateProofCase{fields_of(p), prev, next, height, txs});
        height += 1000;
    }
}

void batches(Corpus& corpus) {
    // The two lists describe the same transfers: txs in the form the case stores, batch in the
    // form the aggregator takes. They must be filled together, with equal values.
    std::vector<fuzz::BatchTransaction> txs;
    std::vector<BatchedTransaction> batch;
    for (std::uint8_t i = 0; i < 2; ++i) {
        const QuantumKeyPair key = QuantumKeyPair::from_seed(pattern<32>(40 + i));
        const std::string tx_hash = i == 0 ? "0xab12" : "tx_2";
        // 100.0 is exact in binary and 0.1 is not, so the second amount depends on how a double is
        // turned into message text.
        const double amount = i == 0 ? 100.0 : 0.1;
        // The signed text is built from the sender, recipient, amount and hash that go into the
        // batch. If one of them differed there, the signature would cover another message.
        const std::string message =
            batch_transaction_message(key.address(), "0xBNV_recipient", amount, tx_hash);
        const QuantumSignature s = checked(key.sign(sha3_256(text_bytes(message))), "sign");
        const Bytes pk(key.public_key().begin(), key.public_key().end());
        const Bytes sig(s.begin(), s.end());
        txs.push_back({tx_hash, key.address(), "0xBNV_recipient", amount, 1, pk, sig});
        batch.push_back({tx_hash, key.address(), "0xBNV_recipient", amount,
                         AgileSignatureEnvelope{pk, sig, QuantumSignatureSuite::Winternitz}});
    }
    const AggregatedBatchProof proof = checked(
        BatchSignatureAggregator::aggregate_batch(7, std::string(64, 'a'), "cd", batch), "batch");
    require(BatchSignatureAggregator::verify_aggregated_batch(proof), "batch");
    corpus.add("batch",
               fuzz::BatchCase{7, std::string(64, 'a'), "cd", txs, fields_of(proof.stark_proof),
                               proof.batch_signature_hash, proof.block_height, proof.tx_count,
                               proof.compression_ratio});
}

void quorums(Corpus& corpus) {
    std::vector<fuzz::QuorumEntry> validators;
    for (std::uint8_t i = 0; i < 4; ++i) {
        const QuantumKeyPair key = QuantumKeyPair::from_seed(pattern<32>(60 + i));
        // The stakes are 10000, 20000, 30000 and 40000, together 100000, and the third field runs
        // 0, 1, 2, 0.
        validators.push_back(
            {key.address(), 10000.0 * (i + 1), static_cast<std::uint8_t>(i % 3), "0x00"});
    }
    corpus.add("quorum", fuzz::QuorumCase{0.67, "0x" + std::string(64, 'b'), "cd", 42, validators});
    // The first case is already on disk with 40000 here. The negative stake brings the sum down to
    // 35000 for the second case.
    validators[3].stake = -25000.0;
    corpus.add("quorum", fuzz::QuorumCase{0.5, std::string(64, 'c'), "", 1, validators});
}

void consensus(Corpus& corpus) {
    const std::string genesis = "0xBNV_0000000000000000000000000000000000000001";
    // The entries form one sequence, in which "0xBNV_b" comes up twice and one entry has no name.
    // Beside 1e308 the other amounts vanish: 1e308 + 115000 rounds back to 1e308.
    corpus.add("consensus", fuzz::ConsensusCase{{{0, genesis, "", 100000.0, 0},
                                                 {1, "0xBNV_b", "L-1", 289.0, 0},
                                                 {0, "0xBNV_b", "", 15000.0, 0},
                                                 {2, "", "", 0.0, 15'000'000},
                                                 {0, "0xBNV_c", "", 1e308, 0}}});
}

void leaders(Corpus& corpus) {
    const PostQuantumVDF vdf{100};
    const VdfOutput beacon = vdf.evaluate(text_bytes("genesis_seed_entropy"), 1000);
    const Bytes b(beacon.output.begin(), beacon.output.end());
    corpus.add("leader",
               fuzz::LeaderCase{b, {{"0xBNV_0000000000000000000000000000000000000001", 100000.0}}});
    // The stakes are a quarter and three quarters of 40000, followed by an entry with none, so the
    // last one adds nothing to a running sum.
    corpus.add("leader",
               fuzz::LeaderCase{b, {{"0xBNV_a", 10000.0}, {"0xBNV_b", 30000.0}, {"c", 0.0}}});
}

void beacons(Corpus& corpus) {
    // The pairs give 250 / 100 = 2 checkpoints, none for interval 0, and 5 for interval 1. All
    // counts are below 1025, so the target's remainder leaves them unchanged and the stored output
    // still belongs to them. The first pair is written in full to give the list its element type.
    for (auto [interval, iterations] :
         {std::pair<std::uint64_t, std::uint64_t>{100, 250}, {0, 17}, {1, 5}}) {
        const PostQuantumVDF vdf{interval};
        const Bytes seed = bytes_of("genesis_seed_entropy");
        const VdfOutput out = vdf.evaluate(seed, iterations);
        require(vdf.verify(seed, iterations, out.output, out.checkpoints), "beacon");
        corpus.add("vdf", fuzz::VdfCase{interval, iterations, seed, out.output,
                                        std::vector<fuzz::Array64>(out.checkpoints.begin(),
                                                                   out.checkpoints.end())});
    }
}

void kem(Corpus& corpus) {
    const KemKeyPair keys = PostQuantumP2PKem::keygen(bytes_of("peer seed"));
    const KemEncapsulation sent =
        PostQuantumP2PKem::encapsulate(keys.public_key, bytes_of("ephemeral"));
    // The case holds the two seeds as well as the public key and ciphertext made from them, so a
    // reader of it can repeat the exchange or use the stored results.
    corpus.add("kem", fuzz::KemCase{bytes_of("peer seed"), keys.public_key.bytes,
                                    bytes_of("ephemeral"), sent.ciphertext.bytes});
}

void texts(Corpus& corpus) {
    // The double 1e21 needs 22 digits when written without an exponent, which the target demands
    // of decimal text.
    corpus.add("text", fuzz::TextCase{"5aaeb6053f3e94c9b9a09f33669435e7ef1beaed", "0xAB12", 1e21,
                                      pattern<32>(5)});
    // This text has backslashes, a tab and a no-break space (the bytes c2 a0) for the quoted form.
    // The target compares doubles byte by byte, so -0.0 must keep its sign through the decimal
    // text.
    corpus.add("text",
               fuzz::TextCase{
                   "C:\\Users\\op\\AppData\\Local\\Brennovale chain\t\xc2\xa0", "ab12", -0.0, {}});
    // With one "0x" taken off, the text still has an x in it. The number is the smallest positive
    // double.
    corpus.add("text", fuzz::TextCase{"0x0xABcd", "", 5e-324, {}});
}

void ml_kem(Corpus& corpus) {
    constexpr MlKemParameterSet kSets[] = {MlKemParameterSet::MlKem512, MlKemParameterSet::MlKem768,
                                           MlKemParameterSet::MlKem1024};
    for (std::uint8_t i = 0; i < 3; ++i) {
        const auto seed = pattern<64>(static_cast<std::uint8_t>(70 + i));
        const auto m = pattern<32>(static_cast<std::uint8_t>(80 + i));
        // The 64 pattern bytes are split into the two 32-byte seeds that key generation takes, so
        // the whole array is enough to make the key again.
        const auto key = checked(MlKemDecapsulationKey::generate_with_randomness(
                                     kSets[i], ByteView(seed).first(32), ByteView(seed).last(32)),
                                 "ML-KEM");
        const Bytes ek(key.encapsulation_key().begin(), key.encapsulation_key().end());
        const auto sent =
            checked(ml_kem_encapsulate_with_randomness(kSets[i], ek, m), "ML-KEM encapsulate");
        const auto received = checked(ml_kem_decapsulate(key, sent.ciphertext), "ML-KEM decaps");
        // ML-KEM decapsulation returns a secret even for a well-sized ciphertext that does not
        // belong to the key. Only comparing the two secrets shows that the exchange worked.
        require(received == sent.shared_secret, "ML-KEM");
        // Each set gives two cases that differ in the key's form: 0 goes with the 64 seed bytes, 1
        // with the encoded key. The rest is the same.
        corpus.add("ml_kem",
                   fuzz::MlKemCase{i, 0, Bytes(seed.begin(), seed.end()), ek, sent.ciphertext, m});
        corpus.add("ml_kem", fuzz::MlKemCase{i, 1, Bytes(key.bytes().begin(), key.bytes().end()),
                                             ek, sent.ciphertext, m});
    }
}

void slh_dsa_secret_keys(Corpus& corpus) {
    // All the sets are covered here, unlike in slh_dsa, because making and importing a key needs
    // no signature.
    for (std::uint8_t i = 0; i < kSlhDsaParameterSets.size(); ++i) {
        const SlhDsaParameterSet set = kSlhDsaParameterSets[i];
        const std::size_t n = slh_dsa_sizes(set).n;
        const auto key = checked(SlhDsaSecretKey::generate_with_randomness(
                                     set, Bytes(n, 0x11), Bytes(n, 0x22), Bytes(n, 0x33)),
                                 "SLH-DSA");
        // Import recomputes the root from the seeds inside the key and compares it, so this checks
        // more than the length.
        require(SlhDsaSecretKey::from_bytes(set, key.bytes()).has_value(), "SLH-DSA import");
        corpus.add("slh_dsa_secret_key",
                   fuzz::SlhDsaSecretKeyCase{i, {Bytes(key.bytes().begin(), key.bytes().end())}});
    }
}

void hashes(Corpus& corpus) {
    Bytes message(600);
    // The product is cut to one byte: index 9 gives 279, stored as 23. As 31 is odd, the pattern
    // repeats only after 256 bytes.
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i * 31);
    corpus.add("incremental_hash", fuzz::IncrementalHashCase{{1, 0, 135, 136, 7}, 100, {message}});
    corpus.add("incremental_hash", fuzz::IncrementalHashCase{{}, 0, {bytes_of("abc")}});
}

#if defined(BNV_FUZZ_TOOL_SEEDS)
// The tool's inputs: a JSON document of every record type, command lines, and a
// tree state file.
void tool_inputs(Corpus& corpus) {
    // The kind is stored in its own byte beside the JSON text, so each call below must pair a
    // record with that record's number. Kind 3 is used twice, which makes 14 files.
    const auto add_record = [&](std::uint8_t kind, const auto& record) {
        const std::string text = json::to_text(record);
        corpus.add("json_records", fuzz::JsonRecordCase{kind, {bytes_of(text)}});
    };
    const QuantumKeyPair key = QuantumKeyPair::from_seed(pattern<32>(90));
    const QuantumSignature signature = checked(key.sign(sha3_256(bytes_of(kMessage))), "sign");
    const AgileSignatureEnvelope envelope{Bytes(key.public_key().begin(), key.public_key().end()),
                                          Bytes(signature.begin(), signature.end()),
                                          QuantumSignatureSuite::Winternitz};
    const std::vector<std::string> txs{"tx_mock_hash_001"};
    const StarkProof stark = PostQuantumSTARKVerifier::generate_state_stark_proof(
        std::string(64, '0'), std::string(64, '1'), txs, 1);
    AccountChainStatefulHashTree tree = AccountChainStatefulHashTree::create(pattern<64>(91), 2, 0);
    const StatefulSignature tree_signature =
        checked(tree.sign_digest(sha3_256(bytes_of("block"))), "tree sign");
    const KemKeyPair kem = PostQuantumP2PKem::keygen(bytes_of("peer seed"));
    const KemEncapsulation sent = PostQuantumP2PKem::encapsulate(kem.public_key, bytes_of("e"));
    QuorumResult quorum{{"0xBNV_a"}, std::string(64, 'c'), std::nullopt, 1.0, 0.67, 1e4, 1e4, 9,
                        true};
    add_record(0, stark);
    // This record is put together by hand from a real state proof. It is here for its JSON text
    // and is not checked as a batch.
    add_record(1, AggregatedBatchProof{std::string(64, 'a'), stark, 1, 1, 33.5});
    add_record(2, BatchedTransaction{"tx_1", key.address(), "0xBNV_b", 12.5, envelope});
    add_record(3, quorum);
    // The same record is turned into a failed quorum after the first form was written. JSON has no
    // number for NaN, so this ratio tests how the text form copes with one.
    quorum.failure_reason = "Threshold ratio not met";
    quorum.stake_ratio = std::numeric_limits<double>::quiet_NaN();
    quorum.quorum_reached = false;
    add_record(3, quorum);
    add_record(4, envelope);
    add_record(5, kem.public_key);
    add_record(6, sent.ciphertext);
    add_record(7, tree_signature);
    add_record(8, PostQuantumVDF{2}.evaluate(bytes_of("genesis_seed_entropy"), 5));
    add_record(9, json::public_parts(key));
    add_record(10, json::public_parts(tree));
    add_record(11, ValidatorStakeMap{{"0xBNV_a", 10000.0}, {"0xBNV_b", 1e300}, {"c", -0.0}});
    add_record(12, AttestationMap{{"0xBNV_a", std::string(64, 'd')}});

    // Every argument, the last included, is followed by a zero byte: "leader" and "--help" become
    // 14 bytes. An argument of a real command line cannot contain that byte, so the split is
    // unambiguous, even around an empty argument.
    const auto command_line = [&](std::initializer_list<std::string_view> arguments) {
        std::string joined;
        for (std::string_view argument : arguments) {
            joined += argument;
            joined += '\0';
        }
        corpus.add("command_line", fuzz::CommandLineCase{{bytes_of(joined)}});
    };
    // The value after --text looks like an option itself; the next line does the same with the "="
    // form.
    command_line({"tree", "sign", "--state", "t", "--text", "-h"});
    command_line({"envelope", "verify", "--text=--help", "--in", "env.json"});
    command_line({"hash", "shake256", "--length", "64", "--hex", "00ff", "--max-input", "100"});
    command_line({"quorum", "aggregate", "--block-hash", "ab", "--state-root", "cd", "--height",
                  "9", "--threshold", "0.67"});
    // The count is 2^64 - 1, the largest that fits 64 bits.
    command_line({"vdf", "evaluate", "--seed-hex", "00", "--iterations", "18446744073709551615",
                  "--interval", "1"});
    command_line({"proof", "generate", "--tx", "a", "--tx", "b", "--height", "1"});
    command_line({"leader", "--help"});

    const auto seed = pattern<64>(92);
    // The 64 seed bytes become 128 lower-case hex digits, starting 5c63 for 92 and 99.
    const std::string state =
        "bnv-tree-state 1\nepoch 3\nnext_leaf_index 5\nmaster_seed " + to_hex(seed) + "\n";
    corpus.add("tree_state", fuzz::TreeStateCase{{bytes_of(state)}});
}
#endif

// The chain of fuzz_ledger_block (one validator from the zero seed, a beacon of 8
// steps) with a valid empty block on it, and a block with a Winternitz and an
// ML-DSA transfer on a chain that funds them.
void ledger(Corpus& corpus) {
    ChainParams params;
    // These values shape the genesis and the beacon, so they have to stay equal to those of the
    // block target; otherwise the stored blocks would belong to another chain.
    params.beacon_iterations = 8;
    params.beacon_checkpoint_interval = 4;
    const auto validator = checked(
        MlDsaSecretKey::generate_with_randomness(MlDsaParameterSet::MlDsa65, Bytes32{}), "ML-DSA");
    const GenesisValidator v{Bytes(validator.public_key().begin(), validator.public_key().end()),
                             10'000 * kUnitsPerBnv};
    const QuantumKeyPair wallet = QuantumKeyPair::from_seed(pattern<32>(9));
    // The validator's key also acts as an account here: it receives the first transfer and signs
    // the second.
    const std::string ml_address =
        *address_for_key(QuantumSignatureSuite::MlDsa, validator.public_key());
    for (bool funded : {false, true}) {
        std::vector<GenesisAccount> accounts;
        if (funded)
            accounts = {{wallet.address(), 100 * kUnitsPerBnv}, {ml_address, 100 * kUnitsPerBnv}};
        const Genesis genesis =
            checked(make_genesis(params, std::span(&v, 1), accounts), "genesis");
        std::vector<Transaction> txs;
        if (funded) {
            // One transaction serves as the template for both transfers. Only the recipient
            // changes in between, so the two accounts pay each other the same amount and fee, each
            // out of 100 * kUnitsPerBnv.
            Transaction tx;
            tx.recipient = ml_address;
            tx.amount = kUnitsPerBnv;
            tx.fee = 10'000'000;
            txs.push_back(checked(sign_transaction(tx, params.chain_id, wallet), "sign"));
            tx.recipient = wallet.address();
            txs.push_back(checked(sign_transaction(tx, params.chain_id, validator), "sign"));
            for (const Transaction& t : txs) corpus.add_raw("ledger_transaction", t.encode());
        }
        // The draw depends on the genesis state and header hash, so it comes after the genesis and
        // before the block. The block takes its proposer and beacon from it, and both calls must
        // be given the same 0.
        const LeaderDraw draw =
            checked(leader_for(params, genesis.state, genesis.header.hash(), 0), "leader");
        const Block block = checked(
            build_block(params, genesis.state, genesis.header, 0, draw.proposer, draw.beacon, txs),
            "block");
        // The two rounds together write two states, four headers and two blocks; the transactions
        // come from the funded round alone.
        corpus.add_raw("ledger_state", genesis.state.encode());
        corpus.add_raw("ledger_header", genesis.header.encode());
        corpus.add_raw("ledger_header", block.header.encode());
        corpus.add_raw("ledger_block", block.encode());
    }
}

// JSON-RPC request bodies for the daemon's reader: single requests with each kind
// of id and params, a notification, a batch, and bodies it refuses.
void rpc_requests(Corpus& corpus) {
    // The raw literals keep the backslashes, so the last body holds JSON escapes and not the
    // characters: d83d and de00 are a surrogate pair for U+1F600. Its params is a plain string,
    // where JSON-RPC 2.0 allows only an array or an object. The batch mixes a good call, a call
    // without an id to a method the target lacks, and a bare number.
    const std::string_view bodies[] = {
        R"({"jsonrpc":"2.0","method":"echo","params":[1,"a",null,true,{"k":[]}],"id":1})",
        R"({"jsonrpc":"2.0","method":"echo","params":{"x":-1.5e3},"id":"req-1"})",
        R"({"jsonrpc":"2.0","method":"refuse","id":null})",
        R"({"jsonrpc":"2.0","method":"echo"})",
        R"([{"jsonrpc":"2.0","method":"echo","id":1},{"jsonrpc":"2.0","method":"x"},3])",
        R"({"jsonrpc":"1.0","method":"echo","id":[1]})",
        R"({"jsonrpc":"2.0","method":"echo","params":"\u0001\ud83d\ude00","id":2})",
    };
    for (const std::string_view body : bodies)
        corpus.add_raw("rpc_request", Bytes(body.begin(), body.end()));
}

}  // namespace

int main(int argc, char** argv) {
    // Wrong usage returns 2, which a script can tell from the 1 of a seed that failed.
    if (argc != 2) {
        std::cerr << "usage: bnv-fuzz-seeds FOLDER\n";
        return 2;
    }
    Corpus corpus{fs::path(argv[1])};
    // No two of these functions write to the same target, so their order does not affect file
    // names. The order of add calls inside a function does.
    envelopes(corpus);
    ml_dsa(corpus);
    slh_dsa(corpus);
    tree(corpus);
    one_time_key(corpus);
    state_proofs(corpus);
    batches(corpus);
    quorums(corpus);
    consensus(corpus);
    leaders(corpus);
    beacons(corpus);
    kem(corpus);
    texts(corpus);
    ml_kem(corpus);
    slh_dsa_secret_keys(corpus);
    hashes(corpus);
#if defined(BNV_FUZZ_TOOL_SEEDS)
    // The function is compiled only under this macro, so its call needs the same condition.
    tool_inputs(corpus);
#endif
    ledger(corpus);
    rpc_requests(corpus);
    return 0;
}
