// The account tree (key generation, signing, verification) and the threshold
// quorum over 1,000 validators.

#include <benchmark/benchmark.h>

#include <string>

#include "bnv/lib.hpp"
#include "bnv/stateful_hash_tree.hpp"
#include "bnv/threshold_quorum.hpp"

namespace {

using Tree = bnv::AccountChainStatefulHashTree;

bnv::Bytes64 bench_master_seed() {
    bnv::Bytes64 seed;
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(7 * i + 1);
    return seed;
}

// 16 x 67 HMACs, 16 x 67 x 15 chain steps, 16 leaf hashes over 2144 bytes, 15 nodes.
void BM_Tree_Create(benchmark::State& state) {
    const bnv::Bytes64 seed = bench_master_seed();
    for (auto _ : state) {
        Tree tree = Tree::create(seed, 1, 0);
        benchmark::DoNotOptimize(tree.root());
    }
}
BENCHMARK(BM_Tree_Create)->Unit(benchmark::kMillisecond);

// One signature per iteration; a tree signs 16 times, so a fresh one is built
// outside the timed region every 16 iterations.
void BM_Tree_SignDigest(benchmark::State& state) {
    const bnv::Bytes64 seed = bench_master_seed();
    const bnv::Bytes32 digest = bnv::sha3_256(bnv::text_bytes("transfer 1"));
    Tree tree = Tree::create(seed, 1, 0);
    for (auto _ : state) {
        if (tree.next_leaf_index() >= tree.leaves_per_epoch()) {
            state.PauseTiming();
            tree = Tree::create(seed, 1, 0);
            state.ResumeTiming();
        }
        auto signature = tree.sign_digest(digest);
        benchmark::DoNotOptimize(signature);
    }
}
BENCHMARK(BM_Tree_SignDigest)->Unit(benchmark::kMicrosecond);

void BM_Tree_VerifySignature(benchmark::State& state) {
    const bnv::Bytes32 digest = bnv::sha3_256(bnv::text_bytes("transfer 1"));
    Tree tree = Tree::create(bench_master_seed(), 1, 5);
    const bnv::StatefulSignature signature = tree.sign_digest(digest).value();
    const std::string root = bnv::to_hex(tree.root());
    for (auto _ : state) {
        bool ok = Tree::verify_signature(digest, signature, root);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_Tree_VerifySignature)->Unit(benchmark::kMicrosecond);

// 1,000 staked validators, all attesting correctly: 1,000 attestation hashes,
// the certificate over 1,000 addresses, and the result's signer list.
void BM_Quorum_AggregateAttestations_1000(benchmark::State& state) {
    const std::string block_hash(64, 'b');
    const std::string state_root(64, 'c');
    constexpr std::uint64_t kHeight = 1000;
    bnv::ValidatorStakeMap stakes;
    bnv::AttestationMap attestations;
    for (int i = 0; i < 1000; ++i) {
        std::string address = "0xBNV_" + std::to_string(1000000 + i);
        attestations.emplace(address, bnv::ThresholdHashQuorum::hash_attestation(
                                          address, block_hash, state_root, kHeight));
        stakes.emplace(std::move(address), 10000.0 + i);
    }
    const bnv::ThresholdHashQuorum quorum{0.67};
    for (auto _ : state) {
        bnv::QuorumResult result =
            quorum.aggregate_attestations(block_hash, state_root, kHeight, attestations, stakes);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Quorum_AggregateAttestations_1000)->Unit(benchmark::kMicrosecond);

}  // namespace
