#pragma once
// The commands' entry points; commands.cpp ties them to their names, options
// and help texts.

#include "cli/command_line.hpp"
#include "cli/io.hpp"

namespace bnv::cli {

// Keys, signatures and key encapsulation (commands_keys.cpp).
int run_address(Invocation& in, Output& out);
int run_keypair_new(Invocation& in, Output& out);
int run_keypair_sign(Invocation& in, Output& out);
int run_keypair_verify(Invocation& in, Output& out);
int run_envelope_verify(Invocation& in, Output& out);
int run_tree_new(Invocation& in, Output& out);
int run_tree_sign(Invocation& in, Output& out);
int run_tree_ratchet(Invocation& in, Output& out);
int run_tree_verify(Invocation& in, Output& out);
int run_tree_status(Invocation& in, Output& out);
int run_kem_keygen(Invocation& in, Output& out);
int run_kem_encapsulate(Invocation& in, Output& out);
int run_kem_decapsulate(Invocation& in, Output& out);

// Hashes, ML-DSA, SLH-DSA, ML-KEM and envelope signing (commands_standard.cpp).
int run_hash(Invocation& in, Output& out);
int run_envelope_sign(Invocation& in, Output& out);
int run_mldsa_keygen(Invocation& in, Output& out);
int run_mldsa_sign(Invocation& in, Output& out);
int run_mldsa_verify(Invocation& in, Output& out);
int run_slhdsa_keygen(Invocation& in, Output& out);
int run_slhdsa_sign(Invocation& in, Output& out);
int run_slhdsa_verify(Invocation& in, Output& out);
int run_mlkem_keygen(Invocation& in, Output& out);
int run_mlkem_encaps(Invocation& in, Output& out);
int run_mlkem_decaps(Invocation& in, Output& out);

// Consensus, beacon, proofs, batches and quorums (commands_chain.cpp).
int run_consensus(Invocation& in, Output& out);
int run_vdf_evaluate(Invocation& in, Output& out);
int run_vdf_verify(Invocation& in, Output& out);
int run_leader(Invocation& in, Output& out);
int run_proof_generate(Invocation& in, Output& out);
int run_proof_verify(Invocation& in, Output& out);
int run_batch_aggregate(Invocation& in, Output& out);
int run_batch_verify(Invocation& in, Output& out);
int run_quorum_attest(Invocation& in, Output& out);
int run_quorum_aggregate(Invocation& in, Output& out);

// A chain's genesis file and a load test's funded senders (commands_genesis.cpp).
int run_chain_genesis(Invocation& in, Output& out);
int run_bench_accounts(Invocation& in, Output& out);

}  // namespace bnv::cli
