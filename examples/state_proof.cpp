// A state proof: a block's transactions committed between two state roots, and
// the check a node makes of a proof it receives.

#include <bnv/stark_verifier.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main() {
    const std::string prev_root(64, '0');  // state roots as hex text
    const std::string new_root(64, '1');
    const std::vector<std::string> txs{"0xabcd", "0x1234"};
    const bnv::StarkProof proof =
        bnv::PostQuantumSTARKVerifier::generate_state_stark_proof(prev_root, new_root, txs, 7);
    // A receiver checks the proof against the height and roots it expects.
    const bool ok =
        bnv::PostQuantumSTARKVerifier::verify_stark_proof(proof, prev_root, new_root, 7);

    // The same proof offered for another transition, or another height, fails.
    const std::string other_root(64, '2');
    const bool other_roots =
        bnv::PostQuantumSTARKVerifier::verify_stark_proof(proof, prev_root, other_root, 7);
    const bool other_height =
        bnv::PostQuantumSTARKVerifier::verify_stark_proof(proof, prev_root, new_root, 8);

    std::printf("proof of %llu transactions at height %llu\n",
                static_cast<unsigned long long>(proof.tx_count),
                static_cast<unsigned long long>(proof.block_height));
    std::printf("recursive root: %s\n", proof.recursive_root.c_str());
    std::printf("verifies for its roots: %s; for other roots: %s; at another height: %s\n",
                ok ? "yes" : "no", other_roots ? "yes" : "no", other_height ? "yes" : "no");
    return ok && !other_roots && !other_height ? EXIT_SUCCESS : EXIT_FAILURE;
}
