// A user's program: hashing, a standard signature, an envelope and a state proof
// through the installed headers and library. Exit status 0 when every answer is
// the expected one.

#include <bnv/crypto_agility.hpp>
#include <bnv/lib.hpp>
#include <bnv/ml_dsa.hpp>
#include <bnv/stark_verifier.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Exercises the installed library as an outside program would, using plain checks instead of a
// test framework. Each check that fails prints its name to standard error and adds to a counter,
// and the run carries on, so one run shows several faults. The counter decides the exit status.
int main() {
    int failures = 0;
    const auto check = [&failures](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            ++failures;
        }
    };

    // Compares the linked library's answer with the macro compiled in here, which catches headers
    // and library from different installs.
    check(bnv::version() == BNV_VERSION_STRING, "library version equals the headers'");
    check(bnv::to_hex(bnv::sha3_256({})) ==
              "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a",
          "SHA3-256 of the empty message");
    check(bnv::from_hex("0xAB01") == bnv::Bytes{0xAB, 0x01}, "hex with its prefix");

    const auto key = bnv::MlDsaSecretKey::generate(bnv::MlDsaParameterSet::MlDsa44);
    check(key.has_value(), "ML-DSA key generation");
    // A failed generation is already counted above; the key is dereferenced only when present.
    if (key) {
        const auto message = bnv::text_bytes("consumer");
        const auto envelope = bnv::AgileSignatureEnvelope::sign_ml_dsa(*key, message);
        check(envelope && envelope->verify(message), "ML-DSA envelope round trip");
    }

    const std::vector<std::string> txs{"0x01"};
    const auto proof =
        bnv::PostQuantumSTARKVerifier::generate_state_stark_proof("aa", "bb", txs, 3);
    check(bnv::PostQuantumSTARKVerifier::verify_stark_proof(proof, "aa", "bb", 3), "state proof");

    // The std::string temporary supplies a terminated string and lives until printf returns.
    std::printf("consumer of libbnv %s: %s\n", std::string(bnv::version()).c_str(),
                failures == 0 ? "all checks passed" : "FAILED");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
