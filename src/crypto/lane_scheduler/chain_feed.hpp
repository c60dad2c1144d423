#pragma once
// The chains that a lane scheduler (lane_scheduler.inc) walks, and the feed it
// takes them from. A chain is x <- step(x, position) repeated from a start
// position; what a step hashes is the job's (the Keccak and the SHA-2 lane
// backends each have theirs), how chains share the lanes is the scheduler's.

#include <array>
#include <cstddef>
#include <cstdint>

namespace bnv::crypto {

// One chain for the lane scheduler: the value at `value` (read when the chain
// enters a lane, overwritten with its end when it leaves), the position of its
// first step and the number of steps. `tweak` holds what a step hashes besides
// value and position, for the kinds of chain that have such a thing (SLH-DSA: the
// chain's address). `id` is the feed's own, passed back.
struct LaneChain {
    std::uint8_t* value = nullptr;
    std::uint64_t start = 0;
    std::uint64_t steps = 0;
    std::size_t id = 0;
    std::array<std::uint64_t, 2> tweak{};
};

// Where the scheduler takes its chains from, one at a time and only when a lane is
// free, so a feed can produce chains lazily, hold back, or stop early. After every
// step at which chains end, the scheduler reports them finished and then asks
// again for every idle lane; the run ends when every lane is idle and next() has
// nothing. Chains of zero steps are passed straight back.
class ChainFeed {
public:
    // The next chain, or false when there is none for now.
    virtual bool next(LaneChain& chain) noexcept = 0;
    // Called once per chain, in the order the chains finish, with its end in place.
    virtual void finished(const LaneChain& chain) noexcept = 0;

protected:
    ~ChainFeed() = default;
};

}  // namespace bnv::crypto
