#include <cmath>
#include <limits>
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

// Summed in ascending key order, every time: the total then rounds the same way
// on every node, whatever order the registrations came in.
double sum_in_key_order(const ValidatorStakeMap& validators) noexcept {
    double total = 0.0;
    for (const auto& [address, bonded] : validators) total += bonded;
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
    const double before = entry->second;
    entry->second = before + stake;
    const double total = sum_in_key_order(m_validators);
    if (!std::isfinite(total)) {
        if (inserted) {
            m_validators.erase(entry);
        } else {
            entry->second = before;
        }
        return std::unexpected(std::string(kTotalStakeOverflowError));
    }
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
