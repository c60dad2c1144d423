// Batch verification and folding into a state proof.

#include "bnv/batch_aggregator.hpp"

#include "batch_aggregator/aggregate.hpp"

namespace bnv {

namespace batch_aggregator {

// Fixes the text of a batched transaction's message and connects batch verification with the
// folding of a batch into a state proof. Both public message overloads end in the writer defined
// first, so a message has one layout however it is requested. The folding runs in
// aggregate_batch_with, which receives the batch and a callback that checks a span of envelopes
// with the standard verifiers.
void write_transaction_message(std::string& out, std::string_view sender,
                               std::string_view recipient, double amount,
                               std::string_view tx_hash) {
    const std::string amount_text = decimal_text(amount);
    out.clear();
    // The 3 is for the colons: sizes 2, 2, 3 and 4 reserve 2+2+3+4+3 = 14 characters, so the
    // appends need no further growth.
    out.reserve(sender.size() + recipient.size() + amount_text.size() + tx_hash.size() + 3);
    out.append(sender).append(":").append(recipient).append(":");
    out.append(amount_text).append(":").append(tx_hash);
}

}  // namespace batch_aggregator

std::string batch_transaction_message(std::string_view sender, std::string_view recipient,
                                      double amount, std::string_view tx_hash) {
    std::string message;
    batch_aggregator::write_transaction_message(message, sender, recipient, amount, tx_hash);
    return message;
}

std::string batch_transaction_message(const BatchedTransaction& tx) {
    return batch_transaction_message(tx.sender, tx.recipient, tx.amount, tx.tx_hash);
}

std::string invalid_batch_signature_error(std::string_view tx_hash) {
    std::string text = "Invalid signature in batch for tx ";
    text.append(tx_hash);
    return text;
}

std::expected<AggregatedBatchProof, std::string> BatchSignatureAggregator::aggregate_batch(
    std::uint64_t block_height, std::string_view prev_state_root, std::string_view new_state_root,
    std::span<const BatchedTransaction> transactions) {
    return batch_aggregator::aggregate_batch_with(
        block_height, prev_state_root, new_state_root, transactions,
        [](std::span<const crypto_agility::EnvelopeItem> items) noexcept {
            // The aggregation gets just the first failure from this result. The lambda is
            // noexcept, so an exception inside it would end the process.
            return crypto_agility::verify_envelopes(items, crypto_agility::standard_verifiers())
                .first_failure;
        });
}

bool BatchSignatureAggregator::verify_aggregated_batch(const AggregatedBatchProof& proof) noexcept {
    return PostQuantumSTARKVerifier::verify_state_stark_proof(proof.stark_proof);
}

}  // namespace bnv
