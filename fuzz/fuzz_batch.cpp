// Batch aggregation of received transactions (any suite, key, signature, texts
// and amount), and the check of a received batch proof. A batch that aggregates
// gives a proof that verifies and counts its transactions.

#include "bnv/batch_aggregator.hpp"
#include "cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    const auto c = fuzz::read_case<fuzz::BatchCase>(data, size);
    std::vector<BatchedTransaction> transactions;
    for (const fuzz::BatchTransaction& t : c.transactions) {
        transactions.push_back(
            {t.tx_hash, t.sender, t.recipient, t.amount,
             AgileSignatureEnvelope{t.public_key, t.signature,
                                    static_cast<QuantumSignatureSuite>(t.suite)}});
    }
    const auto aggregated = BatchSignatureAggregator::aggregate_batch(
        c.block_height, c.prev_state_root, c.new_state_root, transactions);
    if (aggregated) {
        FUZZ_CHECK(!transactions.empty());
        FUZZ_CHECK(aggregated->tx_count == transactions.size());
        FUZZ_CHECK(aggregated->batch_signature_hash.size() == 64);
        FUZZ_CHECK(BatchSignatureAggregator::verify_aggregated_batch(*aggregated));
    } else {
        FUZZ_CHECK(!aggregated.error().empty());
    }

    const AggregatedBatchProof received{
        c.batch_signature_hash,
        StarkProof{c.proof.proof_version, c.proof.prev_state_root, c.proof.new_state_root,
                   c.proof.trace_root, c.proof.recursive_root, c.proof.block_height,
                   c.proof.tx_count},
        c.proof_height, c.tx_count, c.compression_ratio};
    (void)BatchSignatureAggregator::verify_aggregated_batch(received);
    return 0;
}
