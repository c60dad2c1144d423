#pragma once
// The validator registry: bonded stakes behind a staking gate, onboarding through
// a licence paid in USDT, the base-fee rule, and the node's chain data folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bnv/export.hpp"

namespace bnv {

// Validator address -> stake in BNV, ordered and iterated by the bytes of the
// address (std::string compares as unsigned bytes, shorter prefix first).
using ValidatorStakeMap = std::map<std::string, double>;

inline constexpr double MIN_VALIDATOR_STAKE = 10000.0;
inline constexpr double LICENSE_PRICE_USDT = 289.0;
inline constexpr std::int64_t TARGET_BLOCK_GAS = 7'500'000;
inline constexpr double MAX_BASE_FEE_CHANGE = 0.125;
inline constexpr double MIN_BASE_FEE = 0.000001;
inline constexpr double INITIAL_BASE_FEE = 0.00001;

// Error text of a registration that would make total_stake overflow.
inline constexpr std::string_view kTotalStakeOverflowError =
    "Total stake must remain a finite number; this registration would overflow it";

// Not thread-safe: one mutating caller at a time. Grows only; no operation removes
// a validator or lowers a stake. Every stake it holds, and its total, is finite and
// at least MIN_VALIDATOR_STAKE.
class BNV_API ConsensusEngine {
public:
    // An empty registry: no validators or licences, total stake 0, the initial base fee.
    ConsensusEngine() = default;
    ConsensusEngine(const ConsensusEngine&) = delete;
    ConsensusEngine& operator=(const ConsensusEngine&) = delete;
    ConsensusEngine(ConsensusEngine&&) = default;
    ConsensusEngine& operator=(ConsensusEngine&&) = default;

    // Bonds `stake` to `address`, adding to any stake it already has, and
    // recomputes the total. Refusals change nothing:
    // - a stake that is not at least MIN_VALIDATOR_STAKE (NaN included): "Minimum
    //   stake required is 10000 BNV, provided <stake>";
    // - an infinite stake: "Stake must be a finite number, provided inf";
    // - a stake whose bonding would make the total (or the entry) overflow to
    //   infinity: kTotalStakeOverflowError.
    // Any address text is accepted.
    //
    // The total is the sum of the stakes added one by one in ascending key order,
    // from 0, so it rounds the same way whatever order the registrations came in
    // (a running total would not). The engine keeps the stakes in key order in one
    // array beside the running sums of its prefixes; a registration finds its
    // key's rank, changes that stake and re-adds the sums from that rank onward,
    // the same additions in the same order as a walk over the whole map. Cost:
    // O(log n) to find the rank and O(n - rank) contiguous additions and moves, so
    // registrations in ascending key order cost O(1) each, and any order at most
    // n(n-1)/2 additions in all over a flat array.
    [[nodiscard]] std::expected<void, std::string> register_validator(std::string address,
                                                                      double stake);

    // Records `license_id` for `address` (replacing an earlier one), then bonds
    // MIN_VALIDATOR_STAKE for it and returns that stake. A payment that is not at
    // least LICENSE_PRICE_USDT (NaN included) is refused with "License requires
    // minimum 289 USDT, provided <paid>", an infinite one with "Payment must be a
    // finite number, provided inf"; both change nothing. The licence is recorded
    // before the stake is bonded.
    [[nodiscard]] std::expected<double, std::string> onboard_with_license(std::string address,
                                                                          std::string license_id,
                                                                          double usdt_paid);

    // The next block's base fee after a block that used `gas_used`: the current fee
    // moved by the relative deviation from TARGET_BLOCK_GAS, clamped to +/-12.5 %,
    // and never below MIN_BASE_FEE. The engine's own fee is not changed.
    [[nodiscard]] double calculate_next_base_fee(std::int64_t gas_used) const noexcept;

    [[nodiscard]] const ValidatorStakeMap& validators() const noexcept { return m_validators; }
    [[nodiscard]] const std::unordered_map<std::string, std::string>& licenses() const noexcept {
        return m_licenses;
    }
    [[nodiscard]] double total_stake() const noexcept { return m_total_stake; }
    [[nodiscard]] double base_fee() const noexcept { return m_base_fee; }

private:
    ValidatorStakeMap m_validators;
    // In ascending key order: the keys (viewing m_validators' own, whose nodes
    // never move), their stakes, and the running key-order sums, the last of
    // which is m_total_stake.
    std::vector<std::string_view> m_order;
    std::vector<double> m_stakes;
    std::vector<double> m_running;
    std::unordered_map<std::string, std::string> m_licenses;
    double m_total_stake = 0.0;
    double m_base_fee = INITIAL_BASE_FEE;
};

// The per-user chain data folder, created with its missing parents; creation
// errors are ignored and the path is returned all the same. The base folder is
// LOCALAPPDATA when set (on every platform); elsewhere than Windows, when it is
// unset, $XDG_DATA_HOME and then $HOME/.local/share. The folders "Brennovale" and
// "Brennovale chain" are joined to the base. With no usable base at all the
// result is the relative folder "Brennovale chain". A value that is not valid
// text counts as unset.
BNV_API std::filesystem::path get_chain_data_dir();

}  // namespace bnv
