#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "bnv/consensus.hpp"
#include "bnv/lib.hpp"

namespace bnv {

namespace {

std::string min_stake_error(double stake) {
    return "Minimum stake required is " + decimal_text(MIN_VALIDATOR_STAKE) + " BNV, provided " +
           decimal_text(stake);
}

std::string license_price_error(double paid) {
    return "License requires minimum " + decimal_text(LICENSE_PRICE_USDT) + " USDT, provided " +
           decimal_text(paid);
}

std::string infinite_stake_error(double stake) {
    return "Stake must be a finite number, provided " + decimal_text(stake);
}

std::string infinite_payment_error(double paid) {
    return "Payment must be a finite number, provided " + decimal_text(paid);
}

// Re-adds the running sums from `from` to the end: running[i] = running[i - 1] +
// stakes[i], starting from 0 before the first, one addition at a time in key
// order, as a walk over every stake from the first would. Returns the total.
double resum_from(std::span<const double> stakes, std::span<double> running,
                  std::size_t from) noexcept {
    double total = from == 0 ? 0.0 : running[from - 1];
    for (std::size_t i = from; i < stakes.size(); ++i) {
        total += stakes[i];
        running[i] = total;
    }
    return total;
}

}  // namespace

std::expected<void, std::string> ConsensusEngine::register_validator(std::string address,
                                                                     double stake) {
    // "At least" rather than "not below": a NaN stake must not pass the gate.
    if (!(stake >= MIN_VALIDATOR_STAKE)) return std::unexpected(min_stake_error(stake));
    // An infinite stake, or a total that overflows, would make every later ratio
    // and election over the total meaningless.
    if (std::isinf(stake)) return std::unexpected(infinite_stake_error(stake));

    const auto [entry, inserted] = m_validators.try_emplace(std::move(address), 0.0);
    const std::string_view key = entry->first;
    const auto rank_at = std::lower_bound(m_order.begin(), m_order.end(), key);
    const auto rank = static_cast<std::size_t>(rank_at - m_order.begin());
    const auto offset = static_cast<std::ptrdiff_t>(rank);
    if (inserted) {
        m_order.insert(rank_at, key);
        m_stakes.insert(m_stakes.begin() + offset, 0.0);
        m_running.insert(m_running.begin() + offset, 0.0);
    }
    const double before = entry->second;
    const double after = before + stake;
    m_stakes[rank] = after;
    const double total = resum_from(m_stakes, m_running, rank);
    if (!std::isfinite(total)) {
        if (inserted) {
            m_order.erase(m_order.begin() + offset);
            m_stakes.erase(m_stakes.begin() + offset);
            m_running.erase(m_running.begin() + offset);
            m_validators.erase(entry);
        } else {
            m_stakes[rank] = before;
        }
        (void)resum_from(m_stakes, m_running, rank);
        return std::unexpected(std::string(kTotalStakeOverflowError));
    }
    entry->second = after;
    m_total_stake = total;
    return {};
}

std::expected<double, std::string> ConsensusEngine::onboard_with_license(std::string address,
                                                                         std::string license_id,
                                                                         double usdt_paid) {
    if (!(usdt_paid >= LICENSE_PRICE_USDT)) return std::unexpected(license_price_error(usdt_paid));
    if (std::isinf(usdt_paid)) return std::unexpected(infinite_payment_error(usdt_paid));

    m_licenses.insert_or_assign(address, std::move(license_id));
    auto bonded = register_validator(std::move(address), MIN_VALIDATOR_STAKE);
    if (!bonded) return std::unexpected(std::move(bonded).error());
    return MIN_VALIDATOR_STAKE;
}

double ConsensusEngine::calculate_next_base_fee(std::int64_t gas_used) const noexcept {
    // gas_used - TARGET_BLOCK_GAS would overflow for gas_used near INT64_MIN; any
    // such block lies far below the target and takes the largest decrease.
    double deviation = -MAX_BASE_FEE_CHANGE;
    if (gas_used >= std::numeric_limits<std::int64_t>::min() + TARGET_BLOCK_GAS) {
        deviation = static_cast<double>(gas_used - TARGET_BLOCK_GAS) /
                    static_cast<double>(TARGET_BLOCK_GAS);
    }
    if (deviation < -MAX_BASE_FEE_CHANGE) deviation = -MAX_BASE_FEE_CHANGE;
    if (deviation > MAX_BASE_FEE_CHANGE) deviation = MAX_BASE_FEE_CHANGE;
    const double next = m_base_fee * (1.0 + deviation);
    return next > MIN_BASE_FEE ? next : MIN_BASE_FEE;
}

}  // namespace bnv
