#pragma once
// State proofs: a hash commitment that chains one trace step per transaction
// hash, folds the steps into a 32-byte trace root and binds it with the block
// height and both state roots into a 64-byte SHA3-512 recursive root.
//
// The proof carries the roots, not the steps: verification checks that the
// recursive root commits to the proof's own fields and the caller's expected
// height and roots, and cannot tell how the trace root was derived.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "bnv/export.hpp"
#include "bnv/lib.hpp"

namespace bnv {

inline constexpr std::string_view kStarkProofVersion = "PQ-STARK-FRI-v2";

struct StarkProof {
    std::string proof_version;    // always "PQ-STARK-FRI-v2"
    std::string prev_state_root;  // as given, character for character
    std::string new_state_root;   // as given
    std::string trace_root;       // 64 lower-case hex digits
    std::string recursive_root;   // 128 lower-case hex digits
    std::uint64_t block_height = 0;
    std::uint64_t tx_count = 0;  // number of transaction hashes given (0 for none)

    friend bool operator==(const StarkProof&, const StarkProof&) = default;
};

class BNV_API PostQuantumSTARKVerifier {
public:
    // SHA3-256(field_bytes(state) || field_bytes(tx_hash) || field_bytes(new_state_root)).
    [[nodiscard]] static Bytes32 hash_trace_step(std::string_view state, std::string_view tx_hash,
                                                 std::string_view new_state_root);

    // Chains one trace step per transaction hash (each step's state is the hex of
    // the one before, the first's is prev_state_root), or a single step with 32
    // zero bytes for the transaction when there are none; folds the steps pairwise,
    // doubling the last of an odd level; and commits SHA3-512(BE64(block_height) ||
    // field_bytes(prev) || field_bytes(new) || trace root).
    [[nodiscard]] static StarkProof generate_state_stark_proof(
        std::string_view prev_state_root, std::string_view new_state_root,
        std::span<const std::string> tx_hashes, std::uint64_t block_height);

    // True when the proof's height equals `block_height`, its roots equal the given
    // ones ignoring ASCII letter case (no prefix removed), and its recursive root
    // matches the commitment recomputed from its own fields.
    [[nodiscard]] static bool verify_stark_proof(const StarkProof& proof,
                                                 std::string_view prev_state_root,
                                                 std::string_view new_state_root,
                                                 std::uint64_t block_height) noexcept;

    // verify_stark_proof against the proof's own height and roots: it shows only
    // that the proof is consistent with itself, and a proof made for any other
    // roots or height passes it too. A received proof is checked with
    // verify_stark_proof and the height and roots the receiver expects.
    [[nodiscard]] static bool verify_state_stark_proof(const StarkProof& proof) noexcept;
};

}  // namespace bnv
