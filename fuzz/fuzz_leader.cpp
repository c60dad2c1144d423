// Leader election from any beacon and any stake map of raw doubles: nothing for
// an empty map, otherwise always one of its keys.

#include "bnv/pq_vdf.hpp"
#include "cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    const auto c = fuzz::read_case<fuzz::LeaderCase>(data, size);
    ValidatorStakeMap stakes;
    for (const fuzz::StakeEntry& e : c.stakes) stakes.insert_or_assign(e.address, e.stake);
    const auto leader = PostQuantumVDF::select_leader(c.beacon, stakes);
    FUZZ_CHECK(leader.has_value() == !stakes.empty());
    if (leader) FUZZ_CHECK(stakes.contains(*leader));
    return 0;
}
