// A 100-validator quorum certificate: verify_certificate (100 ML-DSA-65
// signatures over the vote bytes, the attestations and the stake count) against
// the 100 signature verifications alone. Compare the two in one run:
//   bnv-bench --benchmark_filter=BM_Bft --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <string>

#include "bnv/bft.hpp"

namespace {

using namespace bnv;
using namespace bnv::bft;

// Sizes the fixture and bounds the signature-only loop, so both benchmarks cover the same 100
// entries.
constexpr std::size_t kSigners = 100;

struct Fixture {
    ValidatorSet validators;
    QuorumCertificate certificate;
    // Index i here belongs to certificate.entries[i]; the signature-only benchmark pairs them by
    // position.
    std::vector<Bytes> messages;  // the signed vote bytes, entry by entry

    Fixture() {
        certificate.height = 7;
        certificate.round = 1;
        certificate.block_hash.fill(0xab);
        certificate.state_root.fill(0xcd);
        for (std::size_t i = 0; i < kSigners; ++i) {
            std::array<std::uint8_t, 32> seed{};
            // The signer index fits in one byte, which gives each of the 100 keys its own seed;
            // beyond 256 signers the seeds would repeat.
            seed[0] = static_cast<std::uint8_t>(i);
            seed[1] = 0x5a;
            const auto key =
                *MlDsaSecretKey::generate_with_randomness(MlDsaParameterSet::MlDsa65, seed);
            // 100 + i has three digits for every i from 0 to 99, so each address is 6 + 37 + 3 =
            // 46 characters long and the entries are appended in ascending address order.
            std::string address = "0xBNV_" + std::string(37, '0') + std::to_string(100 + i);
            validators.stakes[address] = 10'000.0 + static_cast<double>(i);
            validators.public_keys[address] =
                Bytes(key.public_key().begin(), key.public_key().end());
            // The vote copies height, round and both hashes from the certificate, so they must be
            // set before this loop; the signature member stays empty because it is made from the
            // vote's bytes below.
            Vote vote{VoteKind::Precommit,
                      certificate.height,
                      certificate.round,
                      certificate.block_hash,
                      certificate.state_root,
                      address,
                      {}};
            const Bytes message = vote_signing_bytes("bench-chain", vote);
            certificate.entries.push_back(
                {address, *ml_dsa_sign_deterministic(key, message, text_bytes(kSignatureContext))});
            messages.push_back(message);
        }
    }
};

// Built on the first call and then shared, so key generation and signing stay outside the timed
// loops.
const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void BM_Bft_VerifyCertificate100(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        auto checked = verify_certificate(f.certificate, "bench-chain", f.validators, nullptr);
        if (!checked) state.SkipWithError("certificate refused");
        benchmark::DoNotOptimize(checked);
    }
}
BENCHMARK(BM_Bft_VerifyCertificate100)->Unit(benchmark::kMillisecond);

void BM_Bft_MlDsa65Verify100(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        bool all = true;
        for (std::size_t i = 0; i < kSigners; ++i) {
            const auto& entry = f.certificate.entries[i];
            // The call stands to the left of &&, so a failed signature does not short-circuit the
            // ones after it and each iteration does the full 100 verifications.
            all = ml_dsa_verify(MlDsaParameterSet::MlDsa65,
                                f.validators.public_keys.at(entry.validator), f.messages[i],
                                entry.signature, text_bytes(kSignatureContext)) &&
                  all;
        }
        if (!all) state.SkipWithError("a signature does not verify");
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_Bft_MlDsa65Verify100)->Unit(benchmark::kMillisecond);

}  // namespace
