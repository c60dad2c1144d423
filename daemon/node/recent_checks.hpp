#pragma once
// A validator's memory of the transactions whose signatures it verified lately.

#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "bnv/bft_ledger.hpp"
#include "bnv/ledger.hpp"

namespace bnv::node {

// Transactions whose signatures were verified lately, by tx hash, so that one
// submitted again (by a client, or relayed by a peer after a client sent it here)
// is not verified twice: only a transaction equal to the held one, envelope and
// all, counts as checked. Holds the last `capacity` checked; any thread.
class RecentChecks {
public:
    explicit RecentChecks(std::size_t capacity) : m_capacity(capacity) {}

    // `tx` checked under `params`: the held check when an equal transaction has
    // one, else a new check (remembered when it passes).
    std::expected<bft::CheckedTransaction, std::string> check(const ChainParams& params,
                                                              Transaction tx) {
        const std::string hash = tx.tx_hash(params.chain_id);
        {
            const std::lock_guard lock(m_mutex);
            const auto found = m_checked.find(hash);
            if (found != m_checked.end() && found->second.transaction() == tx) return found->second;
        }
        auto checked = bft::CheckedTransaction::check(params, std::move(tx));
        const std::lock_guard lock(m_mutex);
        ++m_checks;
        if (!checked) return checked;
        if (m_checked.insert_or_assign(hash, *checked).second) {
            m_order.push_back(hash);
            if (m_order.size() > m_capacity) {
                m_checked.erase(m_order.front());
                m_order.pop_front();
            }
        }
        return checked;
    }

    // Checks made (held ones given back are not counted).
    [[nodiscard]] std::size_t checks() const {
        const std::lock_guard lock(m_mutex);
        return m_checks;
    }

private:
    std::size_t m_capacity;
    std::size_t m_checks = 0;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, bft::CheckedTransaction> m_checked;
    std::deque<std::string> m_order;  // oldest first
};

}  // namespace bnv::node
