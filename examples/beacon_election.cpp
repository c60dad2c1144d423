// The randomness beacon and the proposer election: every node that evaluates the
// same seed gets the same beacon, checks it against the published checkpoints,
// and elects the same proposer from the same stakes.

#include <bnv/pq_vdf.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    const bnv::PostQuantumVDF vdf{100};  // a checkpoint every 100 steps
    const auto seed = bnv::text_bytes("epoch 12 seed");
    const bnv::VdfOutput beacon = vdf.evaluate(seed, 2000);
    std::printf("beacon: %s... (%zu checkpoints)\n",
                bnv::to_hex(bnv::ByteView(beacon.output).first(16)).c_str(),
                beacon.checkpoints.size());

    // A receiver re-runs the chain and compares every checkpoint and the output.
    const bool verified = vdf.verify(seed, 2000, beacon.output, beacon.checkpoints);
    bnv::Bytes64 forged = beacon.output;
    forged[0] ^= 1;
    const bool forged_verified = vdf.verify(seed, 2000, forged, beacon.checkpoints);

    const bnv::ValidatorStakeMap stakes{
        {"0xBNV_1111111111111111111111111111111111111111", 10000.0},
        {"0xBNV_2222222222222222222222222222222222222222", 30000.0},
        {"0xBNV_3333333333333333333333333333333333333333", 60000.0},
    };
    const auto leader = bnv::PostQuantumVDF::select_leader(beacon.output, stakes);
    const auto again = bnv::PostQuantumVDF::select_leader(beacon.output, stakes);
    if (!leader) return EXIT_FAILURE;
    std::printf("beacon verifies: %s; altered beacon verifies: %s\n", verified ? "yes" : "no",
                forged_verified ? "yes" : "no");
    std::printf("elected proposer: %s\n", leader->c_str());
    return verified && !forged_verified && leader == again ? EXIT_SUCCESS : EXIT_FAILURE;
}
