#pragma once
// The input of every fuzz target as a case struct (see fuzz_input.hpp): the
// targets read them, make_seeds writes valid ones.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.hpp"

// A property every input must keep; a broken one is a crash for the fuzzer.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

namespace bnv::fuzz {

using Array32 = std::array<std::uint8_t, 32>;
using Array64 = std::array<std::uint8_t, 64>;

// AgileSignatureEnvelope::verify with any suite byte.
struct EnvelopeCase {
    std::uint8_t suite = 0;
    Bytes public_key;
    Bytes signature;
    Rest message;
    void fields(auto& io) {
        io(suite);
        io(public_key);
        io(signature);
        io(message);
    }
};

// ml_dsa_verify and slh_verify; `set` picks the parameter set by index.
struct StandardVerifyCase {
    std::uint8_t set = 0;
    Bytes public_key;
    Bytes signature;
    Bytes context;
    Rest message;
    void fields(auto& io) {
        io(set);
        io(public_key);
        io(signature);
        io(context);
        io(message);
    }
};

// MlDsaSecretKey::from_bytes.
struct MlDsaSecretKeyCase {
    std::uint8_t set = 0;
    Rest encoded;
    void fields(auto& io) {
        io(set);
        io(encoded);
    }
};

// AccountChainStatefulHashTree::verify_signature: every text field of the record.
struct TreeVerifyCase {
    Array32 digest{};
    std::vector<std::string> chain_values;
    std::vector<std::string> auth_path;
    std::string leaf_public_key;
    std::string root_hex;
    std::uint64_t epoch = 0;
    std::uint64_t leaf_index = 0;
    std::string expected_root;
    void fields(auto& io) {
        io(digest);
        io(chain_values);
        io(auth_path);
        io(leaf_public_key);
        io(root_hex);
        io(epoch);
        io(leaf_index);
        io(expected_root);
    }
};

// QuantumKeyPair::verify.
struct OneTimeKeyCase {
    Array32 digest{};
    Array32 public_key{};
    Rest signature;
    void fields(auto& io) {
        io(digest);
        io(public_key);
        io(signature);
    }
};

// The fields of a StarkProof.
struct ProofFields {
    std::string proof_version;
    std::string prev_state_root;
    std::string new_state_root;
    std::string trace_root;
    std::string recursive_root;
    std::uint64_t block_height = 0;
    std::uint64_t tx_count = 0;
    void fields(auto& io) {
        io(proof_version);
        io(prev_state_root);
        io(new_state_root);
        io(trace_root);
        io(recursive_root);
        io(block_height);
        io(tx_count);
    }
};

// verify_stark_proof on a received proof, and generate_state_stark_proof from
// received roots and hashes.
struct StateProofCase {
    ProofFields proof;
    std::string expected_prev;
    std::string expected_new;
    std::uint64_t expected_height = 0;
    std::vector<std::string> tx_hashes;
    void fields(auto& io) {
        io(proof);
        io(expected_prev);
        io(expected_new);
        io(expected_height);
        io(tx_hashes);
    }
};

struct BatchTransaction {
    std::string tx_hash;
    std::string sender;
    std::string recipient;
    double amount = 0.0;
    std::uint8_t suite = 0;
    Bytes public_key;
    Bytes signature;
    void fields(auto& io) {
        io(tx_hash);
        io(sender);
        io(recipient);
        io(amount);
        io(suite);
        io(public_key);
        io(signature);
    }
};

// aggregate_batch on received transactions, verify_aggregated_batch on a
// received proof.
struct BatchCase {
    std::uint64_t block_height = 0;
    std::string prev_state_root;
    std::string new_state_root;
    std::vector<BatchTransaction> transactions;
    ProofFields proof;
    std::string batch_signature_hash;
    std::uint64_t proof_height = 0;
    std::uint64_t tx_count = 0;
    double compression_ratio = 0.0;
    void fields(auto& io) {
        io(block_height);
        io(prev_state_root);
        io(new_state_root);
        io(transactions);
        io(proof);
        io(batch_signature_hash);
        io(proof_height);
        io(tx_count);
        io(compression_ratio);
    }
};

// One validator of the quorum: its stake as raw double bits, and what it sent:
// nothing (0), its correct attestation (1), or `attestation` as given.
struct QuorumEntry {
    std::string address;
    double stake = 0.0;
    std::uint8_t sends = 0;
    std::string attestation;
    void fields(auto& io) {
        io(address);
        io(stake);
        io(sends);
        io(attestation);
    }
};

struct QuorumCase {
    double threshold = 0.0;
    std::string block_hash;
    std::string state_root;
    std::uint64_t block_height = 0;
    std::vector<QuorumEntry> validators;
    void fields(auto& io) {
        io(threshold);
        io(block_hash);
        io(state_root);
        io(block_height);
        io(validators);
    }
};

// One engine operation: register (kind % 3 == 0), onboard (1), base fee (2).
struct ConsensusOperation {
    std::uint8_t kind = 0;
    std::string address;
    std::string license_id;
    double amount = 0.0;
    std::uint64_t gas_used = 0;
    void fields(auto& io) {
        io(kind);
        io(address);
        io(license_id);
        io(amount);
        io(gas_used);
    }
};

struct ConsensusCase {
    std::vector<ConsensusOperation> operations;
    void fields(auto& io) { io(operations); }
};

struct StakeEntry {
    std::string address;
    double stake = 0.0;
    void fields(auto& io) {
        io(address);
        io(stake);
    }
};

// PostQuantumVDF::select_leader.
struct LeaderCase {
    Bytes beacon;
    std::vector<StakeEntry> stakes;
    void fields(auto& io) {
        io(beacon);
        io(stakes);
    }
};

// evaluate and verify with an iteration count bounded by the target.
struct VdfCase {
    std::uint64_t checkpoint_interval = 0;
    std::uint64_t iterations = 0;
    Bytes seed;
    Array64 output{};
    std::vector<Array64> checkpoints;
    void fields(auto& io) {
        io(checkpoint_interval);
        io(iterations);
        io(seed);
        io(output);
        io(checkpoints);
    }
};

// keygen, encapsulate and decapsulate with a received key and ciphertext.
struct KemCase {
    Bytes seed;
    Bytes public_key;
    Bytes ephemeral_seed;
    Bytes ciphertext;
    void fields(auto& io) {
        io(seed);
        io(public_key);
        io(ephemeral_seed);
        io(ciphertext);
    }
};

// Addresses, hex, the text rules, decimal text and the node's quoted form.
struct TextCase {
    std::string text;
    std::string other;
    double value = 0.0;
    Array32 public_key{};
    void fields(auto& io) {
        io(text);
        io(other);
        io(value);
        io(public_key);
    }
};

// The JSON records: `kind` picks the record type, `text` is the document.
struct JsonRecordCase {
    std::uint8_t kind = 0;
    Rest text;
    void fields(auto& io) {
        io(kind);
        io(text);
    }
};

// The tool's command line: the arguments, each ended by a NUL byte.
struct CommandLineCase {
    Rest arguments;
    void fields(auto& io) { io(arguments); }
};

// ML-KEM: a decapsulation key in the seed form (64 bytes, when `expanded` is
// even) or the expanded form, an encapsulation key, a ciphertext and the
// encapsulation's m.
struct MlKemCase {
    std::uint8_t set = 0;
    std::uint8_t expanded = 0;
    Bytes decapsulation_key;
    Bytes encapsulation_key;
    Bytes ciphertext;
    Array32 m{};
    void fields(auto& io) {
        io(set);
        io(expanded);
        io(decapsulation_key);
        io(encapsulation_key);
        io(ciphertext);
        io(m);
    }
};

// SlhDsaSecretKey::from_bytes.
struct SlhDsaSecretKeyCase {
    std::uint8_t set = 0;
    Rest encoded;
    void fields(auto& io) {
        io(set);
        io(encoded);
    }
};

// The tool's tree state file.
struct TreeStateCase {
    Rest text;
    void fields(auto& io) { io(text); }
};

// The incremental hashes against their one-shot forms: the message is fed in
// pieces whose lengths the bytes of `cuts` give, in turn; an extendable output
// is squeezed in pieces the same way.
struct IncrementalHashCase {
    Bytes cuts;
    std::uint8_t output_length = 0;
    Rest message;
    void fields(auto& io) {
        io(cuts);
        io(output_length);
        io(message);
    }
};

}  // namespace bnv::fuzz
