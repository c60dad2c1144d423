// The constant-time check: secret inputs are marked undefined for valgrind's
// memcheck, then the operations that handle them run. Under
// `valgrind --error-exitcode=1` any branch or memory index that depends on a
// marked byte fails the run (scripts/check-constant-time.sh). Results are
// declassified only to be checked against a reference computed on public copies.
//
// Outside valgrind, or in a build without BNV_CT_CHECK, the marks do nothing and
// the program is a plain functional test.

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bnv/lib.hpp"
#include "bnv/ml_dsa.hpp"
#include "bnv/ml_kem.hpp"
#include "crypto/cpu.hpp"
#include "crypto/ct_poison.hpp"
#include "crypto/keccak/sha3.hpp"

namespace {

using bnv::Bytes;
using bnv::ByteView;
using bnv::crypto::ct_declassify;
using bnv::crypto::ct_mark_secret;

void mark_secret(ByteView bytes) { ct_mark_secret(bytes.data(), bytes.size()); }
void declassify(ByteView bytes) { ct_declassify(bytes.data(), bytes.size()); }

std::array<std::uint8_t, 32> pattern(std::uint8_t first) {
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(first + 3 * i);
    return out;
}

struct Checker {
    int passed = 0;
    int failed = 0;
    void check(bool ok, const std::string& what) {
        if (ok) {
            ++passed;
        } else {
            ++failed;
            std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        }
    }
};

// Keygen from secret seeds; encapsulation of a secret m; decapsulation with the
// secret part of the key marked (dk_PKE and z; ek and H(ek) are public), of the
// honest ciphertext and of a tampered one (implicit rejection).
void check_ml_kem(Checker& checker, bnv::MlKemParameterSet set) {
    const std::string name(bnv::ml_kem_name(set));
    auto d = pattern(1);
    auto z = pattern(2);
    auto m = pattern(3);
    mark_secret(d);
    mark_secret(z);
    mark_secret(m);

    auto key = bnv::MlKemDecapsulationKey::generate_with_randomness(set, d, z);
    if (!key) return checker.check(false, name + " key generation: " + key.error());
    auto encapsulated = bnv::ml_kem_encapsulate_with_randomness(set, key->encapsulation_key(), m);
    if (!encapsulated) return checker.check(false, name + " encapsulation");
    declassify(encapsulated->ciphertext);

    const ByteView dk = key->bytes();
    const std::size_t dk_pke = ByteView(key->encapsulation_key()).size() - 32;
    mark_secret(dk.first(dk_pke));
    mark_secret(dk.last(32));
    const auto shared = bnv::ml_kem_decapsulate(*key, encapsulated->ciphertext);
    Bytes tampered = encapsulated->ciphertext;
    tampered[tampered.size() / 3] ^= 0x10;
    const auto rejected = bnv::ml_kem_decapsulate(*key, tampered);
    if (!shared || !rejected) return checker.check(false, name + " decapsulation");

    declassify(encapsulated->shared_secret.view());
    declassify(shared->view());
    declassify(rejected->view());
    declassify(dk);
    checker.check(*shared == encapsulated->shared_secret, name + " decapsulation agrees");
    std::array<std::uint8_t, 32> expected_rejection{};
    bnv::crypto::shake256({dk.last(32), tampered}, expected_rejection);
    checker.check(bnv::constant_time_equal(rejected->view(), expected_rejection),
                  name + " tampered ciphertext gives J(z || c)");
}

// ML-DSA signing with the secret parts of the key (K, s1, s2, t0) and the hedging
// randomness marked; rho, tr and the message are public. The rejection loop's
// verdicts and the commitment hash are declassified inside the signer.
void check_ml_dsa(Checker& checker, bnv::MlDsaParameterSet set) {
    const std::string name(bnv::ml_dsa_name(set));
    const auto key = bnv::MlDsaSecretKey::generate_with_randomness(set, pattern(4));
    if (!key) return checker.check(false, name + " key generation");
    const ByteView sk = key->bytes();
    mark_secret(sk.subspan(32, 32));  // K
    mark_secret(sk.subspan(128));     // s1, s2, t0
    auto rnd = pattern(5);
    mark_secret(rnd);
    const auto message = pattern(6);
    const auto signature = bnv::ml_dsa_sign_with_randomness(*key, message, {}, rnd);
    if (!signature) return checker.check(false, name + " signing");
    declassify(*signature);
    declassify(sk);
    checker.check(bnv::ml_dsa_verify(set, key->public_key(), message, *signature),
                  name + " signature verifies");
}

// The one-time key: derivation from a secret seed (HMAC-SHA3-256 chain starts and
// the chain walk to the public key) and signing with the chain starts marked; the
// digits of the digest are public.
void check_quantum_key_pair(Checker& checker) {
    auto seed = pattern(7);
    mark_secret(seed);
    const bnv::QuantumKeyPair key = bnv::QuantumKeyPair::from_seed(seed);
    const auto chains = key.private_chains();
    mark_secret({reinterpret_cast<const std::uint8_t*>(chains.data()), chains.size_bytes()});
    mark_secret(key.seed());
    const auto digest = pattern(8);
    const auto signature = key.sign(digest);
    if (!signature) return checker.check(false, "QuantumKeyPair::sign");
    declassify(*signature);
    checker.check(bnv::QuantumKeyPair::verify(digest, *signature, key.public_key()),
                  "QuantumKeyPair signature verifies");
}

// HMAC-SHA3-256 with a secret key shorter than the block and one longer (hashed
// first); the lengths are public.
void check_hmac(Checker& checker) {
    for (const std::size_t length : {std::size_t{32}, std::size_t{200}}) {
        Bytes key(length);
        for (std::size_t i = 0; i < length; ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
        const Bytes public_copy = key;
        mark_secret(key);
        const auto message = pattern(9);
        auto mac = bnv::crypto::hmac_sha3_256(key, {message});
        declassify(mac);
        checker.check(mac == bnv::crypto::hmac_sha3_256(public_copy, {message}),
                      "HMAC-SHA3-256 with a " + std::to_string(length) + "-byte key");
    }
}

// The extensions the kernels run on in this process, so a run's log says which
// backends it covered.
void print_backends() {
    const auto& f = bnv::crypto::cpu_features();
    std::string list;
    for (const auto& [on, name] :
         {std::pair{f.avx512, "avx512"}, std::pair{f.vbmi2, "vbmi2"}, std::pair{f.avx2, "avx2"},
          std::pair{f.bmi2, "bmi2"}, std::pair{f.sha_ni, "sha-ni"}})
        if (on) list += std::string(list.empty() ? "" : " ") + name;
    std::printf("extensions in use: %s\n", list.empty() ? "none (portable code)" : list.c_str());
}

}  // namespace

int main() {
    print_backends();
    Checker checker;
    for (const auto set : {bnv::MlKemParameterSet::MlKem512, bnv::MlKemParameterSet::MlKem768,
                           bnv::MlKemParameterSet::MlKem1024})
        check_ml_kem(checker, set);
    for (const auto set : {bnv::MlDsaParameterSet::MlDsa44, bnv::MlDsaParameterSet::MlDsa65,
                           bnv::MlDsaParameterSet::MlDsa87})
        check_ml_dsa(checker, set);
    check_quantum_key_pair(checker);
    check_hmac(checker);
    std::printf("%d passed, %d failed\n", checker.passed, checker.failed);
    return checker.failed == 0 ? 0 : 1;
}
