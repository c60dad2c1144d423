#pragma once
// aggregate_batch with the batch check passed in, so that tests can stand in for
// it. The library passes crypto_agility::verify_envelopes with the standard
// verifiers.

#include <optional>
#include <string>
#include <vector>

#include "bnv/batch_aggregator.hpp"
#include "crypto/keccak/sha3.hpp"
#include "crypto_agility/envelope_batch.hpp"
#include "lib/hex.hpp"

namespace bnv::batch_aggregator {

// Replaces the contents of `out` with the transaction message, reusing its storage.
void write_transaction_message(std::string& out, std::string_view sender,
                               std::string_view recipient, double amount, std::string_view tx_hash);

// `verify_all(items)` -> std::optional<std::size_t>: the index of the first item
// whose envelope does not verify its message, or nothing.
template <typename VerifyAll>
std::expected<AggregatedBatchProof, std::string> aggregate_batch_with(
    std::uint64_t block_height, std::string_view prev_state_root, std::string_view new_state_root,
    std::span<const BatchedTransaction> transactions, VerifyAll&& verify_all) {
    if (transactions.empty()) return std::unexpected(std::string(kBatchEmptyError));

    std::vector<std::string> messages(transactions.size());
    std::vector<crypto_agility::EnvelopeItem> items(transactions.size());
    for (std::size_t k = 0; k < transactions.size(); ++k) {
        const BatchedTransaction& tx = transactions[k];
        write_transaction_message(messages[k], tx.sender, tx.recipient, tx.amount, tx.tx_hash);
        items[k] = {&tx.envelope, text_bytes(messages[k])};
    }
    if (const std::optional<std::size_t> bad =
            verify_all(std::span<const crypto_agility::EnvelopeItem>(items)))
        return std::unexpected(invalid_batch_signature_error(transactions[*bad].tx_hash));

    crypto::Sha3_256 batch_hash;
    std::vector<std::string> tx_hashes;
    tx_hashes.reserve(transactions.size());
    std::uint64_t signature_bytes = 0;
    for (const BatchedTransaction& tx : transactions) {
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
