#pragma once
// A deterministic simulation of a Brennovale validator network: N validators
// running TendermintMachine over the real ledger and real cryptography, a seeded
// network (latency, loss, duplication, reordering, partitions that heal), crashes
// and restarts that keep only what the machine asked to persist, Byzantine
// validators under one third of the stake, and wallets sending signed transfers.
// Everything is drawn from one seed: the same configuration gives the same run.
//
// Invariants, checked as every action is performed:
//   agreement   no two honest validators finalize different blocks at one height;
//   validity    every finalized block passes full validation again, on an auditor's
//               own copy of the chain, and its certificate verifies;
//   no-equivocation  no honest validator signs two different votes of one kind in
//               one round of one height;
//   liveness    once the last fault has healed, every honest validator finalizes the
//               target height, and two heights more than the highest any honest
//               validator had at the heal, within the liveness bound of simulated time.

#include <cstdint>
#include <string>

namespace bnv::sim {

struct SimConfig {
    std::uint64_t seed = 1;
    std::uint32_t validators = 4;
    // Byzantine validators, the ones with the smallest stakes; fewer are used when
    // these would hold a third of the stake or more.
    std::uint32_t byzantine = 1;
    // Every honest validator must finalize this many heights.
    std::uint64_t heights = 6;
    std::uint32_t wallets = 2;
    // Faults (loss, duplication, partitions, crashes, garbage) are injected only
    // before this much simulated time has passed.
    std::uint64_t fault_window_ms = 8'000;
    bool loss = true;
    bool duplication = true;
    bool partitions = true;
    bool crashes = true;
    // After the last fault heals, the target must be reached within this bound.
    std::uint64_t liveness_bound_ms = 60'000;
    // Prints every message an honest validator refuses from an honest one.
    bool verbose = false;
};

struct SimResult {
    bool ok = false;
    std::string failure;                 // the first broken invariant, when !ok
    std::uint64_t finalized_height = 0;  // the height every honest validator reached
    std::uint64_t events = 0;
    std::uint64_t transactions = 0;  // transfers in finalized blocks
    std::uint64_t messages = 0;
    std::uint64_t refused = 0;  // messages a machine refused (garbage, forged, conflicting)
    std::uint64_t crashes = 0;
    std::uint64_t partitions = 0;
    std::uint64_t simulated_ms = 0;
    std::uint32_t byzantine = 0;
    std::string behaviours;  // of the Byzantine validators
    std::uint64_t max_round = 0;
};

[[nodiscard]] SimResult run_simulation(const SimConfig& config);

// One line: "seed S: ok, ..." or "seed S: FAILED: <invariant>".
[[nodiscard]] std::string describe(const SimConfig& config, const SimResult& result);

}  // namespace bnv::sim
