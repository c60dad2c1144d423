// Hashing layer, chain steps, beacon and the node's genesis sequence.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "bench_support.hpp"
#include "bnv/consensus.hpp"
#include "bnv/lib.hpp"
#include "bnv/pq_vdf.hpp"
#include "bnv/stark_verifier.hpp"
#include "crypto/keccak/keccak_p1600.hpp"
#include "crypto/keccak/sha3.hpp"

namespace {

void BM_KeccakF1600(benchmark::State& state) {
    bnv::crypto::KeccakLanes lanes{};
    for (auto _ : state) {
        bnv::crypto::keccak_f1600(lanes);
        benchmark::DoNotOptimize(lanes);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeccakF1600);

void BM_KeccakF1600_Portable(benchmark::State& state) {
    const auto portable =
        bnv::crypto::keccak_kernels().table(bnv::crypto::Backend::Portable).permute;
    bnv::crypto::KeccakLanes lanes{};
    for (auto _ : state) {
        portable(lanes);
        benchmark::DoNotOptimize(lanes);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeccakF1600_Portable);

// One tagged chain step per item: SHA3-256 of 51 bytes.
void BM_ChainHashSteps(benchmark::State& state) {
    bnv::Bytes32 value{};
    for (auto _ : state) {
        value = bnv::chain_hash(value, 0, 15);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations() * 15);
}
BENCHMARK(BM_ChainHashSteps);

// SHA3-256 of a 51-byte message through the general one-call interface, as a
// like-for-like comparison with other libraries' one-call digests.
void BM_Sha3_256_51Bytes(benchmark::State& state) {
    std::array<std::uint8_t, 51> msg{};
    for (auto _ : state) {
        const bnv::Bytes32 d = bnv::sha3_256(msg);
        msg[0] = d[0];
        benchmark::DoNotOptimize(msg);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sha3_256_51Bytes);

void BM_Sha3_256_Long(benchmark::State& state) {
    const std::vector<std::uint8_t> msg(static_cast<std::size_t>(state.range(0)), 0xA5);
    for (auto _ : state) benchmark::DoNotOptimize(bnv::sha3_256(msg));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha3_256_Long)->Arg(1 << 20);

// One beacon step per item: SHA3-512 of 76 bytes, each needing the one before.
void BM_BeaconSteps(benchmark::State& state) {
    const bnv::PostQuantumVDF vdf{0};
    const std::string_view seed = "genesis_seed_entropy";
    for (auto _ : state) benchmark::DoNotOptimize(vdf.evaluate(bnv::text_bytes(seed), 1000));
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_BeaconSteps);

// Checking a claimed beacon run of 1,000 steps with a checkpoint every 100 (the
// segments between checkpoints side by side in lanes) against computing it: the
// ratio is evaluate time / verify time.
void BM_BeaconVerifySegmentedVersusEvaluate(benchmark::State& state) {
    const bnv::PostQuantumVDF vdf{static_cast<std::uint64_t>(state.range(0))};
    const auto seed = bnv::text_bytes("genesis_seed_entropy");
    const bnv::VdfOutput run = vdf.evaluate(seed, 1000);
    bnv::bench::paired_rounds(
        state, [&] { benchmark::DoNotOptimize(vdf.evaluate(seed, 1000)); },
        [&] {
            if (!vdf.verify(seed, 1000, run.output, run.checkpoints)) std::abort();
        },
        1000, "evaluate_ns_per_step", "verify_ns_per_step");
}
BENCHMARK(BM_BeaconVerifySegmentedVersusEvaluate)
    ->Arg(100)
    ->Arg(125)
    ->Arg(10)
    ->ArgNames({"interval"})
    ->Iterations(15)
    ->UseManualTime();

// What the node computes between registration and readiness.
void BM_GenesisSequence(benchmark::State& state) {
    const std::string genesis = "0xBNV_0000000000000000000000000000000000000001";
    const std::vector<std::string> txs{"tx_mock_hash_001"};
    for (auto _ : state) {
        bnv::ConsensusEngine engine;
        (void)engine.register_validator(genesis, 100000.0);
        const bnv::PostQuantumVDF vdf{100};
        const auto beacon = vdf.evaluate(bnv::text_bytes("genesis_seed_entropy"), 1000);
        const bnv::ValidatorStakeMap election{{genesis, 100000.0}};
        benchmark::DoNotOptimize(bnv::PostQuantumVDF::select_leader(beacon.output, election));
        const auto proof = bnv::PostQuantumSTARKVerifier::generate_state_stark_proof(
            std::string(64, '0'), std::string(64, '1'), txs, 1);
        benchmark::DoNotOptimize(bnv::PostQuantumSTARKVerifier::verify_state_stark_proof(proof));
    }
}
BENCHMARK(BM_GenesisSequence);

}  // namespace
