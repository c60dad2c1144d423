// The consensus engine under any sequence of registrations, onboardings and base
// fee queries with raw doubles: every stake stays finite and at least the
// minimum, the total stays the key-order sum, refusals change nothing, and the
// base fee stays finite and at least its floor.

#include <cmath>

#include "bnv/consensus.hpp"
#include "cases.hpp"

namespace {

double key_order_sum(const bnv::ValidatorStakeMap& validators) {
    double total = 0.0;
    for (const auto& [address, stake] : validators) total += stake;
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    const auto c = fuzz::read_case<fuzz::ConsensusCase>(data, size);
    ConsensusEngine engine;
    for (const fuzz::ConsensusOperation& op : c.operations) {
        const ValidatorStakeMap before = engine.validators();
        const double total_before = engine.total_stake();
        bool refused = false;
        switch (op.kind % 3) {
            case 0:
                refused = !engine.register_validator(op.address, op.amount).has_value();
                break;
            case 1: {
                const auto bonded =
                    engine.onboard_with_license(op.address, op.license_id, op.amount);
                refused = !bonded.has_value();
                if (bonded) FUZZ_CHECK(*bonded == MIN_VALIDATOR_STAKE);
                break;
            }
            default: {
                const double fee =
                    engine.calculate_next_base_fee(static_cast<std::int64_t>(op.gas_used));
                FUZZ_CHECK(std::isfinite(fee) && fee >= MIN_BASE_FEE);
                FUZZ_CHECK(engine.base_fee() == INITIAL_BASE_FEE);
            }
        }
        if (refused) {
            FUZZ_CHECK(engine.validators() == before);
            FUZZ_CHECK(engine.total_stake() == total_before);
        }
        for (const auto& [address, stake] : engine.validators())
            FUZZ_CHECK(std::isfinite(stake) && stake >= MIN_VALIDATOR_STAKE);
        FUZZ_CHECK(std::isfinite(engine.total_stake()));
        FUZZ_CHECK(engine.total_stake() == key_order_sum(engine.validators()));
    }
    return 0;
}
