/*
 * Builds and checks a hash commitment to a block's state change. Generation makes one digest per
 * transaction, folds the digests in pairs down to a trace root, and hashes that root with the
 * block height and both state roots into the 64-byte recursive root. Checking repeats this last
 * hash from the proof's fields, so both sides depend on the same recursive_root function.
 */
#include "bnv/stark_verifier.hpp"

#include <vector>

#include "common/text_rules.hpp"
#include "crypto/byte_order.hpp"
#include "crypto/keccak/sha3.hpp"
#include "lib/hex.hpp"

namespace bnv {

namespace {

// The 64-byte commitment. The trace root is decoded as a whole, with no prefix
// removal and no text fallback: a text that is not plain hex contributes nothing.
Bytes64 recursive_root(std::uint64_t block_height, std::string_view prev_state_root,
                       std::string_view new_state_root, std::string_view trace_root) {
    const Bytes prev = field_bytes(prev_state_root);
    const Bytes next = field_bytes(new_state_root);
    const Bytes trace = crypto::from_hex(trace_root).value_or(Bytes{});
    // The height enters as eight big-endian bytes: block 1 is seven zero bytes and then 01.
    const auto height = crypto::be64(block_height);
    return crypto::sha3_512({height, prev, next, trace});
}

// Takes the place of a transaction hash when a block has none, so the trace still gets one step.
constexpr std::string_view kEmptyTraceTx =
    "0000000000000000000000000000000000000000000000000000000000000000";

}  // namespace

// The loop in generate_state_stark_proof computes this same hash from bytes it has already
// decoded, so a change to the fields or their order has to be made in both places.
Bytes32 PostQuantumSTARKVerifier::hash_trace_step(std::string_view state, std::string_view tx_hash,
                                                  std::string_view new_state_root) {
    const Bytes a = field_bytes(state);
    const Bytes b = field_bytes(tx_hash);
    const Bytes c = field_bytes(new_state_root);
    return crypto::sha3_256({a, b, c});
}

StarkProof PostQuantumSTARKVerifier::generate_state_stark_proof(
    std::string_view prev_state_root, std::string_view new_state_root,
    std::span<const std::string> tx_hashes, std::uint64_t block_height) {
    std::vector<Bytes32> trace;
    if (tx_hashes.empty()) {
        trace.push_back(hash_trace_step(prev_state_root, kEmptyTraceTx, new_state_root));
    } else {
        // The extra slot leaves room for the digest repeated when the first level is odd.
        trace.reserve(tx_hashes.size() + 1);
        const Bytes next_root = field_bytes(new_state_root);
        Bytes state = field_bytes(prev_state_root);
        for (const std::string& tx_hash : tx_hashes) {
            // From the second step on the state is the previous step's hex, which
            // field_bytes decodes back to its 32 bytes.
            const Bytes tx = field_bytes(tx_hash);
            trace.push_back(crypto::sha3_256({state, tx, next_root}));
            // Each digest becomes the next step's state, so the order of the transactions changes
            // the result.
            state.assign(trace.back().begin(), trace.back().end());
        }
    }

    // Pairwise fold; an odd level repeats its last digest.
    while (trace.size() > 1) {
        // Three digests a, b, c become a, b, c, c, then the hashes of (a, b) and (c, c), then one
        // root. A single digest skips the loop and is the root itself.
        if (trace.size() % 2 != 0) trace.push_back(trace.back());
        // Folding in place works because slot i is written after slots 2i and 2i + 1 are read, and
        // later pairs lie further on.
        for (std::size_t i = 0; i < trace.size() / 2; ++i)
            trace[i] = crypto::sha3_256({trace[2 * i], trace[2 * i + 1]});
        trace.resize(trace.size() / 2);
    }

    StarkProof proof;
    proof.proof_version = kStarkProofVersion;
    proof.prev_state_root = prev_state_root;
    proof.new_state_root = new_state_root;
    // The trace has a front element because both branches above add at least one digest.
    proof.trace_root = crypto::to_hex(trace.front());
    proof.recursive_root = crypto::to_hex(
        recursive_root(block_height, prev_state_root, new_state_root, proof.trace_root));
    proof.block_height = block_height;
    // An empty block records 0 here although its trace had one step.
    proof.tx_count = tx_hashes.size();
    return proof;
}

bool PostQuantumSTARKVerifier::verify_stark_proof(const StarkProof& proof,
                                                  std::string_view prev_state_root,
                                                  std::string_view new_state_root,
                                                  std::uint64_t block_height) noexcept {
    if (proof.block_height != block_height) return false;
    if (!equal_ignoring_ascii_case(proof.prev_state_root, prev_state_root)) return false;
    if (!equal_ignoring_ascii_case(proof.new_state_root, new_state_root)) return false;
    const Bytes64 expected = recursive_root(proof.block_height, proof.prev_state_root,
                                            proof.new_state_root, proof.trace_root);
    // The computed hex is lower-case; a root written in upper case matches too.
    return equal_ignoring_ascii_case(crypto::to_hex(expected), proof.recursive_root);
}

// The proof's own fields serve as the expected values, so the result rests on the recomputed
// recursive root.
bool PostQuantumSTARKVerifier::verify_state_stark_proof(const StarkProof& proof) noexcept {
    return verify_stark_proof(proof, proof.prev_state_root, proof.new_state_root,
                              proof.block_height);
}

}  // namespace bnv
