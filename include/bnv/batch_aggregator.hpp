#pragma once
// Batch aggregation: every transaction's signature envelope is checked against
// its transaction message, the transaction hashes and signature bytes are hashed
// into one batch signature hash, and the batch's state transition is committed
// to a state proof over the transaction hashes in batch order.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "bnv/crypto_agility.hpp"
#include "bnv/export.hpp"
#include "bnv/lib.hpp"
#include "bnv/stark_verifier.hpp"

namespace bnv {

struct BatchedTransaction {
    std::string tx_hash;              // last part of the message; one trace step of the proof
    std::string sender;               // first part of the message
    std::string recipient;            // second part of the message
    double amount = 0.0;              // third part of the message, as decimal_text writes it
    AgileSignatureEnvelope envelope;  // signature over the transaction message

    friend bool operator==(const BatchedTransaction&, const BatchedTransaction&) = default;
};

struct AggregatedBatchProof {
    std::string batch_signature_hash;  // 64 lower-case hex digits
    StarkProof stark_proof;
    std::uint64_t block_height = 0;  // the argument; equal to stark_proof.block_height
    std::uint64_t tx_count = 0;
    double compression_ratio = 1.0;  // total signature bytes / 64; 1.0 for none

    friend bool operator==(const AggregatedBatchProof&, const AggregatedBatchProof&) = default;
};

// The bytes a batch member signs: sender ":" recipient ":" amount ":" tx_hash,
// the texts character for character and the amount as decimal_text writes it
// (shortest round-trip digits, positional: 100.0 -> "100", 1e-7 -> "0.0000001",
// "-0", "NaN", "inf", "-inf").
//
// Nothing is escaped, so the message is ambiguous when a text holds ':':
// ("a:b", "c", 1, "t") and ("a", "b:c", 1, "t") both give "a:b:c:1:t", and one
// signature covers both readings. The format is kept because signers and peers
// must agree on it byte for byte; callers that accept texts with ':' must refuse
// them or bind the reading some other way.
[[nodiscard]] BNV_API std::string batch_transaction_message(std::string_view sender,
                                                            std::string_view recipient,
                                                            double amount,
                                                            std::string_view tx_hash);
[[nodiscard]] BNV_API std::string batch_transaction_message(const BatchedTransaction& tx);

// Error texts of aggregate_batch.
inline constexpr std::string_view kBatchEmptyError = "Cannot aggregate empty batch";
// "Invalid signature in batch for tx <tx_hash>".
[[nodiscard]] BNV_API std::string invalid_batch_signature_error(std::string_view tx_hash);

// Holds no data; its operations touch no shared state and may run on any thread.
class BNV_API BatchSignatureAggregator {
public:
    BatchSignatureAggregator() = delete;

    // Verifies the transactions' envelopes against their messages and names the
    // first transaction, in batch order, whose envelope does not verify. The
    // hash-chain envelopes are verified together, a lane width of transactions
    // (8 with AVX-512) to a round; once one fails, no transaction more than one
    // round past it is looked at. On success: batch_signature_hash = SHA3-256 over, per
    // transaction, the text bytes of tx_hash then the envelope's signature bytes; stark_proof =
    // generate_state_stark_proof(prev, new, the tx hashes in order, height);
    // tx_count = the number of transactions; compression_ratio = total signature
    // bytes * (1/64), or 1.0 when there are none. An empty batch is refused first.
    [[nodiscard]] static std::expected<AggregatedBatchProof, std::string> aggregate_batch(
        std::uint64_t block_height, std::string_view prev_state_root,
        std::string_view new_state_root, std::span<const BatchedTransaction> transactions);

    // verify_state_stark_proof on the inner proof and nothing else: the batch hash,
    // tx_count, ratio and outer height are not checked and no signature is
    // verified, since the transactions are not part of the result. Anyone can
    // compute a proof that passes for any two roots, with no transaction behind it:
    // true means well formed, not "a batch of valid signatures was aggregated".
    [[nodiscard]] static bool verify_aggregated_batch(const AggregatedBatchProof& proof) noexcept;
};

}  // namespace bnv
