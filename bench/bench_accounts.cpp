// Account keys and batches: key derivation, hash-chain signing and verification,
// aggregation of a batch of 64 Winternitz-signed transactions, and bulk validator
// registration.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bnv/batch_aggregator.hpp"
#include "bnv/consensus.hpp"
#include "bnv/lib.hpp"

namespace {

bnv::Bytes32 bench_seed(std::uint8_t value) {
    bnv::Bytes32 seed;
    seed.fill(value);
    return seed;
}

// 67 HMACs, 1005 chain steps, SHA3-256 of the ends and one Keccak-256.
void BM_QuantumKeyPair_FromSeed(benchmark::State& state) {
    const bnv::Bytes32 seed = bench_seed(0x5E);
    for (auto _ : state) {
        bnv::QuantumKeyPair key = bnv::QuantumKeyPair::from_seed(seed);
        benchmark::DoNotOptimize(key.public_key());
    }
}
BENCHMARK(BM_QuantumKeyPair_FromSeed);

// A digest of typical digits: about half of the 1005 steps fall to signing, the
// rest to verification.
void BM_QuantumKeyPair_Sign(benchmark::State& state) {
    const bnv::QuantumKeyPair key = bnv::QuantumKeyPair::from_seed(bench_seed(1));
    const bnv::Bytes32 digest = bnv::sha3_256(bnv::text_bytes("a:b:5:tx"));
    for (auto _ : state) {
        auto signature = key.sign(digest);
        benchmark::DoNotOptimize(signature);
    }
}
BENCHMARK(BM_QuantumKeyPair_Sign);

void BM_QuantumKeyPair_Verify(benchmark::State& state) {
    const bnv::QuantumKeyPair key = bnv::QuantumKeyPair::from_seed(bench_seed(1));
    const bnv::Bytes32 digest = bnv::sha3_256(bnv::text_bytes("a:b:5:tx"));
    const bnv::QuantumSignature signature = key.sign(digest).value();
    for (auto _ : state) {
        bool ok = bnv::QuantumKeyPair::verify(digest, signature, key.public_key());
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_QuantumKeyPair_Verify);

// 64 envelope verifications, the batch hash over 64 signatures and the state proof.
void BM_AggregateBatch_64Winternitz(benchmark::State& state) {
    std::vector<bnv::BatchedTransaction> batch;
    for (std::uint8_t i = 0; i < 64; ++i) {
        const bnv::QuantumKeyPair key = bnv::QuantumKeyPair::from_seed(bench_seed(i));
        bnv::BatchedTransaction tx{
            "tx_" + std::to_string(i), key.address(), "0xBNV_recipient", 1.5 * i, {}};
        const auto sig =
            key.sign(bnv::sha3_256(bnv::text_bytes(bnv::batch_transaction_message(tx)))).value();
        tx.envelope = {bnv::Bytes(key.public_key().begin(), key.public_key().end()),
                       bnv::Bytes(sig.begin(), sig.end()), bnv::QuantumSignatureSuite::Winternitz};
        batch.push_back(std::move(tx));
    }
    for (auto _ : state) {
        auto proof = bnv::BatchSignatureAggregator::aggregate_batch(1, std::string(64, '0'),
                                                                    std::string(64, '1'), batch);
        if (!proof) state.SkipWithError("batch did not verify");
        benchmark::DoNotOptimize(proof);
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_AggregateBatch_64Winternitz)->Unit(benchmark::kMillisecond);

// Addresses in a scrambled order, so that registrations land anywhere in key order.
std::vector<std::string> scrambled_addresses(std::size_t count) {
    std::vector<std::string> addresses;
    addresses.reserve(count);
    std::uint64_t x = 0x2545F4914F6CDD1Du;
    for (std::size_t i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        addresses.push_back("0xBNV_" + std::to_string(x));
    }
    return addresses;
}

// `state.range(0)` registrations of new validators in scrambled key order into a
// fresh engine (the size of a 6 MB `bnv consensus run` at 80,000).
void BM_ConsensusEngine_RegisterScrambled(benchmark::State& state) {
    const auto addresses = scrambled_addresses(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        bnv::ConsensusEngine engine;
        for (const std::string& address : addresses)
            benchmark::DoNotOptimize(engine.register_validator(address, 10000.0));
        benchmark::DoNotOptimize(engine.total_stake());
    }
}
BENCHMARK(BM_ConsensusEngine_RegisterScrambled)
    ->Arg(10'000)
    ->Arg(80'000)
    ->Unit(benchmark::kMillisecond);

// The yardstick: the same registrations where every one re-sums a std::map of
// the stakes in key order, as the engine once did.
void BM_ConsensusEngine_RegisterScrambledMapWalk(benchmark::State& state) {
    const auto addresses = scrambled_addresses(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        bnv::ValidatorStakeMap stakes;
        double total = 0.0;
        for (const std::string& address : addresses) {
            stakes[address] += 10000.0;
            total = 0.0;
            for (const auto& [key, stake] : stakes) total += stake;
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ConsensusEngine_RegisterScrambledMapWalk)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
