// State proofs: a received proof checked against received roots and heights, and
// a proof generated from received roots and transaction hashes, which must verify.

#include "bnv/stark_verifier.hpp"
#include "cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    const auto c = fuzz::read_case<fuzz::StateProofCase>(data, size);
    const StarkProof received{
        c.proof.proof_version,  c.proof.prev_state_root, c.proof.new_state_root, c.proof.trace_root,
        c.proof.recursive_root, c.proof.block_height,    c.proof.tx_count};
    (void)PostQuantumSTARKVerifier::verify_stark_proof(received, c.expected_prev, c.expected_new,
                                                       c.expected_height);
    (void)PostQuantumSTARKVerifier::verify_state_stark_proof(received);

    const StarkProof made = PostQuantumSTARKVerifier::generate_state_stark_proof(
        c.expected_prev, c.expected_new, c.tx_hashes, c.expected_height);
    FUZZ_CHECK(PostQuantumSTARKVerifier::verify_state_stark_proof(made));
    FUZZ_CHECK(made.tx_count == c.tx_hashes.size());
    FUZZ_CHECK(made.recursive_root.size() == 128);
    return 0;
}
