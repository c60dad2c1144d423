#pragma once
// The chain under consensus: a bft::ConsensusApp over the ledger (bnv/ledger.hpp).
// It holds the state after the last committed block with its header, the pending
// transactions, and the blocks validated at the next height until one commits.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bnv/bft.hpp"
#include "bnv/export.hpp"
#include "bnv/ledger.hpp"

namespace bnv::bft {

// Pending transactions a LedgerApp keeps at most; more are refused.
inline constexpr std::size_t kMaxPendingTransactions = 10'000;

// The encoded transactions a block that a LedgerApp builds carries at most. Far
// under kMaxBlockLength, which every validator's decoder enforces and which the
// transaction count limit alone does not keep to (2,000 ML-DSA-65 transfers are
// about 10 MiB): a proposal is built, sent, checked and stored within the
// propose timeout only when it is small. Under load on four local validators,
// blocks of about 7 MiB were decided in rounds 1 to 5, blocks of 2 MiB in round 0.
inline constexpr std::size_t kBuiltBlockBytes = std::size_t{2} << 20;
static_assert(kBuiltBlockBytes < kMaxBlockLength);

// A transaction that passed check_transaction (its signature among the checks)
// under a chain's parameters, with its tx hash and its encoding. Made only by
// check(), which reads nothing of a pool, so a validator can verify submissions
// on any thread and hand its consensus thread only the pool insert.
class BNV_API CheckedTransaction {
public:
    // Checks `tx`; the first reason to refuse it otherwise.
    [[nodiscard]] static std::expected<CheckedTransaction, std::string> check(
        const ChainParams& params, Transaction tx);
    // Decodes `encoded`, then check().
    [[nodiscard]] static std::expected<CheckedTransaction, std::string> check(
        const ChainParams& params, ByteView encoded);

    [[nodiscard]] const Transaction& transaction() const noexcept { return m_tx; }
    [[nodiscard]] const std::string& tx_hash() const noexcept { return m_hash; }
    [[nodiscard]] const std::string& chain_id() const noexcept { return m_chain_id; }

private:
    CheckedTransaction() = default;
    Transaction m_tx;
    std::string m_hash;
    std::string m_chain_id;
};

class BNV_API LedgerApp final : public ConsensusApp, private VerifiedTransactions {
public:
    LedgerApp(ChainParams params, const Genesis& genesis, ThreadPool* pool = nullptr);
    // The chain resumed after a stored block: `head` and the state after it.
    // Refused when the state's root is not the head's state root or the head is not
    // of this chain.
    [[nodiscard]] static std::expected<std::unique_ptr<LedgerApp>, std::string> resume(
        ChainParams params, LedgerState state, BlockHeader head, ThreadPool* pool = nullptr);

    [[nodiscard]] std::string_view chain_id() const override { return m_params.chain_id; }
    [[nodiscard]] std::uint64_t next_height() const override { return m_head.height + 1; }
    [[nodiscard]] const ValidatorSet& validators() const override { return m_validators; }
    [[nodiscard]] std::expected<LeaderDraw, std::string> leader(std::uint32_t round) override;
    [[nodiscard]] bool check_leader(std::uint32_t round, const LeaderDraw& draw) override;
    [[nodiscard]] std::expected<Bytes, std::string> build_block(std::uint32_t round,
                                                                const LeaderDraw& draw) override;
    [[nodiscard]] std::expected<CheckedBlock, std::string> validate_block(ByteView block) override;
    [[nodiscard]] std::expected<void, std::string> commit(const Bytes32& block_hash) override;
    void reset_candidates() override { m_candidates.clear(); }
    [[nodiscard]] std::expected<void, std::string> submit_transaction(ByteView tx) override;
    // submit_transaction for a transaction checked already: the same refusals
    // (nonce used, pool full) but no signature verification. Refused when it was
    // checked under another chain's parameters.
    [[nodiscard]] std::expected<void, std::string> submit_checked(CheckedTransaction checked);

    [[nodiscard]] const ChainParams& params() const noexcept { return m_params; }
    [[nodiscard]] const LedgerState& state() const noexcept { return m_state; }
    [[nodiscard]] const BlockHeader& head() const noexcept { return m_head; }
    [[nodiscard]] std::size_t pending() const noexcept { return m_pending.size(); }
    // Whether the pool holds the transaction whose tx_hash() is `tx_hash`.
    [[nodiscard]] bool is_pending(std::string_view tx_hash) const {
        return m_pending.contains(tx_hash);
    }

private:
    LedgerApp(ChainParams params, LedgerState state, BlockHeader head, ThreadPool* pool);
    // The pool checked each of its transactions as it took it in, so blocks of
    // pooled transactions are built and validated without verifying them again.
    [[nodiscard]] bool contains(const Transaction& tx, std::string_view tx_hash) const override;
    struct Candidate {
        Block block;
        LedgerState state;
    };
    void refresh_validators();

    ChainParams m_params;
    LedgerState m_state;
    BlockHeader m_head;
    Bytes32 m_head_hash{};
    ThreadPool* m_pool = nullptr;
    ValidatorSet m_validators;
    std::map<Bytes32, Candidate> m_candidates;
    std::map<std::string, Transaction, std::less<>> m_pending;  // by tx hash
};

}  // namespace bnv::bft
