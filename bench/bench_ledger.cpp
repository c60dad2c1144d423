// Block validation against the verification of the block's signatures alone, for
// 1,000 Winternitz and 1,000 ML-DSA-65 transfers, and validation on two threads
// against one.

#include <chrono>
#include <memory>
#include <vector>

#include "bench_support.hpp"
#include "bnv/ledger.hpp"
#include "bnv/lib.hpp"
#include "bnv/ml_dsa.hpp"
#include "bnv/thread_pool.hpp"
#include "crypto_agility/envelope_batch.hpp"

namespace bnv::bench {
namespace {

constexpr std::size_t kTransfers = 1000;

// The tag keeps the key families apart: 1 for validators, 2 for recipients, 3 for Winternitz
// senders, 4 for ML-DSA wallets. The index takes two bytes, high byte first, so 999 becomes 0x03,
// 0xE7; seeds repeat only from 65,536 on.
Bytes32 seed_of(std::uint32_t i, std::uint8_t tag) {
    Bytes32 seed{};
    seed[0] = tag;
    seed[1] = static_cast<std::uint8_t>(i >> 8);
    seed[2] = static_cast<std::uint8_t>(i);
    return seed;
}

// A chain whose first block holds kTransfers transfers of one suite, and the
// messages their envelopes sign.
struct BlockFixture {
    // Filled in this order by the constructor, each from the ones before: the genesis needs the
    // parameters, the block needs the genesis, and the messages are read from the finished block.
    ChainParams params;
    Genesis genesis;
    Block block;
    std::vector<std::string> messages;

    explicit BlockFixture(bool winternitz) {
        params.chain_id = "bnv-bench";
        std::vector<GenesisValidator> validators;
        for (std::uint32_t i = 0; i < 4; ++i) {
            const MlDsaSecretKey key =
                MlDsaSecretKey::generate_with_randomness(MlDsaParameterSet::MlDsa65, seed_of(i, 1))
                    .value();
            // The four stakes are 10,000, 15,000, 20,000 and 25,000 BNV, converted to units.
            validators.push_back({Bytes(key.public_key().begin(), key.public_key().end()),
                                  (10'000 + 5'000 * i) * kUnitsPerBnv});
        }
        // Ten recipients, so the state holds the senders and a few others.
        std::vector<std::string> recipients;
        for (std::uint32_t i = 0; i < 10; ++i)
            recipients.push_back(QuantumKeyPair::from_seed(seed_of(i, 2)).address());
        std::vector<GenesisAccount> accounts;
        std::vector<Transaction> txs;
        const std::uint64_t fee = 10'000'000;
        if (winternitz) {
            // One key per transfer, so a thousand different senders each appear once and the nonce
            // keeps its default.
            for (std::uint32_t i = 0; i < kTransfers; ++i) {
                const QuantumKeyPair key = QuantumKeyPair::from_seed(seed_of(i, 3));
                accounts.push_back({key.address(), 100 * kUnitsPerBnv});
                Transaction tx;
                tx.recipient = recipients[i % recipients.size()];
                tx.amount = kUnitsPerBnv + i;
                tx.fee = fee;
                txs.push_back(sign_transaction(tx, params.chain_id, key).value());
            }
        } else {
            // Ten ML-DSA-65 wallets, a hundred nonces each.
            for (std::uint32_t w = 0; w < 10; ++w) {
                const MlDsaSecretKey key = MlDsaSecretKey::generate_with_randomness(
                                               MlDsaParameterSet::MlDsa65, seed_of(w, 4))
                                               .value();
                accounts.push_back(
                    {*address_for_key(QuantumSignatureSuite::MlDsa, key.public_key()),
                     100'000 * kUnitsPerBnv});
                // Nonces run from 0 to 99 within each wallet, in the order the transfers are
                // appended; 10 wallets times 100 nonces give kTransfers.
                for (std::uint64_t nonce = 0; nonce < kTransfers / 10; ++nonce) {
                    Transaction tx;
                    tx.recipient = recipients[nonce % recipients.size()];
                    tx.amount = kUnitsPerBnv + nonce;
                    tx.fee = fee;
                    tx.nonce = nonce;
                    txs.push_back(sign_transaction(tx, params.chain_id, key).value());
                }
            }
        }
        genesis = make_genesis(params, validators, accounts).value();
        // Drawn for round 0 on top of the genesis hash. build_block below gets the same round with
        // this draw's proposer and beacon, so the three have to be changed together.
        const LeaderDraw draw = leader_for(params, genesis.state, genesis.header.hash(), 0).value();
        // Serves only the building of the block and ends with the constructor; the measured runs
        // bring their own pool or none.
        ThreadPool pool(2);
        block = build_block(params, genesis.state, genesis.header, 0, draw.proposer, draw.beacon,
                            txs, &pool)
                    .value();
        // The per-transfer figures divide by kTransfers, so a block that left out a transfer would
        // falsify them.
        if (block.transactions.size() != kTransfers) std::abort();
        // Read from the block rather than from `txs`, so messages[i] matches block.transactions[i]
        // whatever order the block holds them in.
        for (const Transaction& tx : block.transactions)
            messages.push_back(tx.message(params.chain_id));
    }

    // A null pool gives the single-threaded run. Failure aborts, since a block refused early would
    // show up as a fast validation.
    void validate(ThreadPool* pool) const {
        auto state = validate_block(params, genesis.state, genesis.header, block, pool);
        if (!state) std::abort();
        benchmark::DoNotOptimize(state);
    }

    // The signatures alone, checked as validation checks them (hash-chain
    // envelopes side by side), over messages made beforehand.
    void verify_signatures() const {
        // The items point at the envelopes inside the block, so they are usable only while the
        // fixture is alive and unchanged.
        std::vector<crypto_agility::EnvelopeItem> items;
        items.reserve(messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i)
            items.push_back({&block.transactions[i].envelope, text_bytes(messages[i])});
        const auto verdict =
            crypto_agility::verify_envelopes(items, crypto_agility::standard_verifiers());
        if (verdict.first_failure) std::abort();
    }

    // One envelope after the other, as AgileSignatureEnvelope::verify checks them.
    void verify_signatures_one_by_one() const {
        for (std::size_t i = 0; i < messages.size(); ++i)
            if (!block.transactions[i].envelope.verify(text_bytes(messages[i]))) std::abort();
    }
};

// The first call builds both fixtures, whichever one is asked for. Callers fetch the fixture
// before their loop, which keeps that cost out of the timings.
const BlockFixture& fixture(bool winternitz) {
    static const BlockFixture w(true);
    static const BlockFixture m(false);
    return winternitz ? w : m;
}

// ratio = validation of the block (one thread) / its signatures alone.
void BM_ValidateBlockVersusSignatures(benchmark::State& state) {
    // Argument 0 selects the Winternitz block, any other value the ML-DSA-65 one; the label at the
    // end follows the same test.
    const BlockFixture& f = fixture(state.range(0) == 0);
    const std::function<void()> validate = [&] { f.validate(nullptr); };
    const std::function<void()> signatures = [&] { f.verify_signatures(); };
    // Passed by address as the optional third measurement, so it has to be a named object that
    // outlives the paired_rounds call.
    const std::function<void()> one_by_one = [&] { f.verify_signatures_one_by_one(); };
    paired_rounds(state, validate, signatures, kTransfers, "validate_ns_per_tx",
                  "signatures_ns_per_tx", &one_by_one, "one_by_one_ns_per_block");
    state.SetLabel(state.range(0) == 0 ? "Winternitz" : "ML-DSA-65");
}
BENCHMARK(BM_ValidateBlockVersusSignatures)->Arg(0)->Arg(1)->UseManualTime()->Iterations(15);

// steady_clock never jumps backwards when the system time is adjusted, so the difference is a true
// duration, including time spent waiting for other threads.
double wall_ns(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

// ratio = wall time of validation on one thread / on a pool of two. Wall time,
// since the work of the second thread is the point; rounds alternate the order.
void BM_ValidateBlockTwoThreadsVersusOne(benchmark::State& state) {
    const BlockFixture& f = fixture(state.range(0) == 0);
    // Both pools exist before the loop, so starting threads is not timed. The single-thread case
    // also goes through a pool, which leaves the pool size as the only difference between the two
    // sides.
    ThreadPool one(1);
    ThreadPool two(2);
    std::vector<double> ones, twos, ratios;
    // Flipped after every round, so an advantage from running second, such as warm caches, does
    // not always favour the same side; of 15 rounds, 8 start with one thread and 7 with two.
    bool one_first = true;
    for (auto _ : state) {
        double t1 = 0, t2 = 0;
        if (one_first) {
            t1 = wall_ns([&] { f.validate(&one); });
            t2 = wall_ns([&] { f.validate(&two); });
        } else {
            t2 = wall_ns([&] { f.validate(&two); });
            t1 = wall_ns([&] { f.validate(&one); });
        }
        one_first = !one_first;
        ones.push_back(t1);
        twos.push_back(t2);
        // Taken within a round, where both runs share nearly the same machine conditions. 10 ms
        // against 5.5 ms gives about 1.82; above 1 the two threads are faster.
        ratios.push_back(t1 / t2);
        // Manual timing expects seconds, hence the factor 1e-9. The time reported per iteration is
        // the sum of both runs; the counters below separate them.
        state.SetIterationTime((t1 + t2) * 1e-9);
    }
    // Medians keep one disturbed round from shifting the result. A median of 200 ms per block is
    // 200,000,000 / 1000 = 200,000 ns per transfer.
    state.counters["one_thread_ns_per_tx"] = median(ones) / kTransfers;
    state.counters["two_threads_ns_per_tx"] = median(twos) / kTransfers;
    // The median of the per-round ratios, which need not equal the quotient of the two medians
    // above.
    state.counters["ratio"] = median(ratios);
    state.SetLabel(state.range(0) == 0 ? "Winternitz" : "ML-DSA-65");
}
// The fixed count gives each median 15 samples, an odd number with a single middle value.
BENCHMARK(BM_ValidateBlockTwoThreadsVersusOne)->Arg(0)->Arg(1)->UseManualTime()->Iterations(15);

}  // namespace
}  // namespace bnv::bench
