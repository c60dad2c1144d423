#pragma once
// aggregate_batch with the envelope check passed in, so that tests can observe
// which transactions were verified. The library passes AgileSignatureEnvelope::verify.

#include <string>
#include <vector>

#include "bnv/batch_aggregator.hpp"
#include "crypto/hex.hpp"
#include "crypto/keccak/sha3.hpp"

namespace bnv::batch_aggregator {

// Replaces the contents of `out` with the transaction message, reusing its storage.
void write_transaction_message(std::string& out, std::string_view sender,
                               std::string_view recipient, double amount, std::string_view tx_hash);

// `verify(envelope, message_bytes)` -> bool.
template <typename Verify>
std::expected<AggregatedBatchProof, std::string> aggregate_batch_with(
    std::uint64_t block_height, std::string_view prev_state_root, std::string_view new_state_root,
    std::span<const BatchedTransaction> transactions, Verify&& verify) {
    if (transactions.empty()) return std::unexpected(std::string(kEmptyBatchError));

    crypto::Sha3_256 batch_hash;
    std::vector<std::string> tx_hashes;
    tx_hashes.reserve(transactions.size());
    std::uint64_t signature_bytes = 0;
    std::string message;
    for (const BatchedTransaction& tx : transactions) {
        write_transaction_message(message, tx.sender, tx.recipient, tx.amount, tx.tx_hash);
        if (!verify(tx.envelope, text_bytes(message)))
            return std::unexpected(invalid_batch_signature_error(tx.tx_hash));
        tx_hashes.push_back(tx.tx_hash);
        // The hash text enters as written (no prefix removal, no decoding); the
        // trace step below decodes it through field_bytes instead.
        batch_hash.update(crypto::as_bytes(tx.tx_hash)).update(tx.envelope.signature);
        signature_bytes += tx.envelope.signature.size();
    }

    AggregatedBatchProof proof;
    proof.batch_signature_hash = crypto::to_hex(batch_hash.finish());
    proof.stark_proof = PostQuantumSTARKVerifier::generate_state_stark_proof(
        prev_state_root, new_state_root, tx_hashes, block_height);
    proof.block_height = block_height;
    proof.tx_count = transactions.size();
    // 0.015625 = 1/64, exactly: the signature bytes folded per byte of the 64-byte
    // recursive root.
    proof.compression_ratio =
        signature_bytes == 0 ? 1.0 : static_cast<double>(signature_bytes) * 0.015625;
    return proof;
}

}  // namespace bnv::batch_aggregator
