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

}  // namespace

std::expected<void, std::string> ConsensusEngine::register_validator(std::string address,
                                                                     double stake) {
    // "At least" rather than "not below": a NaN stake must not pass the gate.
    if (!(stake >= MIN_VALIDATOR_STAKE)) return std::unexpected(min_stake_error(stake));

    m_validators[std::move(address)] += stake;

    double total = 0.0;
    for (const auto& [addr, bonded] : m_validators) total += bonded;
    m_total_stake = total;
    return {};
}

std::expected<double, std::string> ConsensusEngine::onboard_with_license(std::string address,
                                                                         std::string license_id,
                                                                         double usdt_paid) {
    if (!(usdt_paid >= LICENSE_PRICE_USDT)) return std::unexpected(license_price_error(usdt_paid));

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
