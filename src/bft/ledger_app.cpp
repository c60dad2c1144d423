// The ledger as the chain under consensus.

#include <map>
#include <string_view>
#include <utility>

#include "bnv/bft_ledger.hpp"
#include "bnv/hash.hpp"

namespace bnv::bft {

// Keeps one committed ledger state with its head block, checks blocks offered on top of it, and
// pools transactions that wait for a block. A block first goes through validate_block, which
// stores it under its hash with the state it leads to; commit then installs that stored pair
// without running the block again. Committing drops the other candidates, which were checked
// against the old head, and renews the validator set and the pool. Leader draws and their checks
// depend on the head's hash, so they hold until the next commit.
LedgerApp::LedgerApp(ChainParams params, const Genesis& genesis, ThreadPool* pool)
    : LedgerApp(std::move(params), genesis.state, genesis.header, pool) {}

// The head hash is computed from the member m_head, because the parameter has been moved from by
// then. Members are initialised in declaration order, so m_head must stay declared before
// m_head_hash.
LedgerApp::LedgerApp(ChainParams params, LedgerState state, BlockHeader head, ThreadPool* pool)
    : m_params(std::move(params)),
      m_state(std::move(state)),
      m_head(std::move(head)),
      m_head_hash(m_head.hash()),
      m_pool(pool) {
    refresh_validators();
}

std::expected<std::unique_ptr<LedgerApp>, std::string> LedgerApp::resume(ChainParams params,
                                                                         LedgerState state,
                                                                         BlockHeader head,
                                                                         ThreadPool* pool) {
    if (head.chain_id != params.chain_id)
        return std::unexpected("the stored head belongs to another chain");
    // Later blocks are executed on this state but linked to this head, so the two must describe
    // the same point of the chain before an app is made from them.
    if (state.state_root() != head.state_root)
        return std::unexpected("the stored state does not match the head's state root");
    return std::unique_ptr<LedgerApp>(
        new LedgerApp(std::move(params), std::move(state), std::move(head), pool));
}

// Rebuilds the stakes and keys from m_state. It has to run after every replacement of m_state,
// since check_leader and the consensus code read m_validators and would otherwise judge by the
// previous block's stakes.
void LedgerApp::refresh_validators() {
    m_validators.stakes = m_state.stake_map();
    m_validators.public_keys.clear();
    for (const auto& [address, info] : m_state.validators())
        m_validators.public_keys.emplace(address, info.public_key);
}

std::expected<LeaderDraw, std::string> LedgerApp::leader(std::uint32_t round) {
    auto draw = leader_for(m_params, m_state, m_head_hash, round);
    if (!draw) return std::unexpected(std::move(draw.error()));
    return LeaderDraw{std::move(draw->proposer), draw->beacon.output,
                      std::move(draw->beacon.checkpoints)};
}

// Repeats the election from the claimed beacon instead of trusting the named proposer. The beacon
// must first check out for this head and round; an election without a result counts as a refusal.
bool LedgerApp::check_leader(std::uint32_t round, const LeaderDraw& draw) {
    if (round > m_params.max_round) return false;
    if (!check_beacon(m_params, m_head_hash, round, draw.beacon, draw.checkpoints)) return false;
    const auto elected = PostQuantumVDF::select_leader(draw.beacon, m_validators.stakes);
    return elected && *elected == draw.proposer;
}

std::expected<Bytes, std::string> LedgerApp::build_block(std::uint32_t round,
                                                         const LeaderDraw& draw) {
    std::vector<Transaction> pending;
    pending.reserve(m_pending.size());
    for (const auto& entry : m_pending) pending.push_back(entry.second);
    const std::vector<Transaction> ordered = order_candidates(m_params, pending);
    // The candidates are cut where their encodings reach kBuiltBlockBytes, which
    // leaves room under kMaxBlockLength for the header and the batch proof; in the
    // unlikely case the block is still too long, the budget halves. Only a
    // transaction with the nonce its sender uses next counts towards the budget:
    // those waiting behind a missing nonce would be left out of the block anyway,
    // and must not crowd out the rest.
    std::size_t budget = kBuiltBlockBytes;
    while (true) {
        std::vector<Transaction> candidates;
        // The keys are views into the senders held by `ordered`, which must therefore stay
        // unchanged while this map lives.
        std::map<std::string_view, std::uint64_t> next_nonce;
        std::size_t used = 0;
        for (const Transaction& tx : ordered) {
            const auto [next, fresh] = next_nonce.try_emplace(tx.sender, 0);
            if (fresh) next->second = m_state.account(tx.sender).nonce;
            // With an account nonce of 5 and candidates in the order 5, 6, 8, the first two are
            // taken and 8 is skipped, because the expected nonce has then reached 7.
            if (tx.nonce != next->second) continue;
            const std::size_t size = tx.encode().size();
            // The first transaction that does not fit ends the selection; smaller ones after it
            // are not tried. With 900 bytes used and a budget of 1000, one of 200 bytes stops it
            // at 900.
            if (used + size > budget) break;
            used += size;
            ++next->second;
            candidates.push_back(tx);
        }
        auto block =
            bnv::build_block(m_params, m_state, m_head, round, draw.proposer,
                             VdfOutput{draw.beacon, draw.checkpoints}, candidates, m_pool, this);
        if (!block) return std::unexpected(std::move(block.error()));
        Bytes encoded = block->encode();
        // An empty candidate list is returned whatever its length, as a smaller budget could not
        // shorten it. This also ends the loop once halving has left no room for a transaction.
        if (encoded.size() <= kMaxBlockLength || candidates.empty()) return encoded;
        budget /= 2;
    }
}

std::expected<CheckedBlock, std::string> LedgerApp::validate_block(ByteView bytes) {
    auto block = Block::decode(bytes);
    if (!block) return std::unexpected(std::move(block.error()));
    const Bytes32 hash = block->hash();
    const auto known = m_candidates.find(hash);
    // A block seen before is not executed again, but the stored one must equal it in full, not
    // just by hash.
    if (known != m_candidates.end()) {
        if (!(known->second.block == *block))
            return std::unexpected("block differs from a block of the same hash");
        return CheckedBlock{hash, block->header.state_root, block->header.height};
    }
    auto state = bnv::validate_block(m_params, m_state, m_head, *block, m_pool, this);
    if (!state) return std::unexpected(std::move(state.error()));
    CheckedBlock checked{hash, block->header.state_root, block->header.height};
    // The resulting state is kept beside the block, because commit takes it from here.
    m_candidates.emplace(hash, Candidate{std::move(*block), std::move(*state)});
    return checked;
}

std::expected<void, std::string> LedgerApp::commit(const Bytes32& block_hash) {
    const auto found = m_candidates.find(block_hash);
    if (found == m_candidates.end())
        return std::unexpected("commit of a block that was not validated");
    // `found` points into m_candidates, so state and header are moved out before the map is
    // cleared.
    m_state = std::move(found->second.state);
    m_head = std::move(found->second.block.header);
    m_head_hash = block_hash;
    m_candidates.clear();
    refresh_validators();
    // Transactions the new state has made stale (their nonce is used) leave the pool.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->second.nonce < m_state.account(it->second.sender).nonce)
            it = m_pending.erase(it);
        else
            ++it;
    }
    return {};
}

bool LedgerApp::contains(const Transaction& tx, std::string_view tx_hash) const {
    const auto found = m_pending.find(tx_hash);
    return found != m_pending.end() && found->second == tx;
}

std::expected<CheckedTransaction, std::string> CheckedTransaction::check(const ChainParams& params,
                                                                         Transaction tx) {
    if (auto checked = check_transaction(params, tx); !checked)
        return std::unexpected(std::move(checked.error()));
    CheckedTransaction out;
    // The hash is made for this chain and taken before the transaction is moved. The chain id is
    // kept with it so that submit_checked can refuse a result checked under other parameters.
    out.m_hash = tx.tx_hash(params.chain_id);
    out.m_tx = std::move(tx);
    out.m_chain_id = params.chain_id;
    return out;
}

std::expected<CheckedTransaction, std::string> CheckedTransaction::check(const ChainParams& params,
                                                                         ByteView encoded) {
    auto tx = Transaction::decode(encoded);
    if (!tx) return std::unexpected(std::move(tx.error()));
    return check(params, std::move(*tx));
}

std::expected<void, std::string> LedgerApp::submit_checked(CheckedTransaction checked) {
    if (checked.chain_id() != m_params.chain_id)
        return std::unexpected("transaction was checked for another chain");
    const Transaction& tx = checked.transaction();
    if (tx.nonce < m_state.account(tx.sender).nonce)
        return std::unexpected("transaction nonce is already used");
    // This comes before the size test, so a transaction already pooled is accepted even when the
    // pool is full. A nonce above the account's is accepted too and waits for the ones before it.
    if (m_pending.contains(checked.tx_hash())) return {};
    if (m_pending.size() >= kMaxPendingTransactions)
        return std::unexpected("transaction pool is full");
    m_pending.emplace(checked.tx_hash(), tx);
    return {};
}

std::expected<void, std::string> LedgerApp::submit_transaction(ByteView bytes) {
    auto tx = Transaction::decode(bytes);
    if (!tx) return std::unexpected(std::move(tx.error()));
    // The refusals that need no signature verification come first. The pooled
    // transaction again is taken at once; another envelope of its body is verified
    // like any transaction (a forged one is refused, not taken as the pooled one),
    // and then leaves the pool as it was.
    if (tx->nonce < m_state.account(tx->sender).nonce)
        return std::unexpected("transaction nonce is already used");
    const auto pooled = m_pending.find(tx->tx_hash(m_params.chain_id));
    if (pooled != m_pending.end() && pooled->second == *tx) return {};
    if (pooled == m_pending.end() && m_pending.size() >= kMaxPendingTransactions)
        return std::unexpected("transaction pool is full");
    auto checked = CheckedTransaction::check(m_params, std::move(*tx));
    if (!checked) return std::unexpected(std::move(checked.error()));
    return submit_checked(std::move(*checked));
}

}  // namespace bnv::bft
