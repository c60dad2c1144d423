// An account key pair from a fresh seed, its address, and a signature envelope
// made and checked for a message.

#include <bnv/crypto_agility.hpp>
#include <bnv/lib.hpp>
#include <cstdio>
#include <cstdlib>
#include <string_view>

int main() {
    // The seed is the whole secret of the key pair: it lives in a Secret, which
    // wipes it when it goes out of scope, and is never printed.
    bnv::Secret<32> seed;
    if (auto drawn = bnv::random_bytes(seed.mut()); !drawn) {
        std::fprintf(stderr, "%s\n", drawn.error().c_str());
        return EXIT_FAILURE;
    }
    const bnv::QuantumKeyPair key = bnv::QuantumKeyPair::from_seed(seed.view());
    std::printf("address: %s\n", key.address().c_str());

    // One key pair signs one message: a second signature over another message
    // would let an observer forge.
    const std::string_view message = "0xBNV_sender:0xBNV_recipient:10:tx_0001";
    const auto envelope =
        bnv::AgileSignatureEnvelope::sign_winternitz(key, bnv::text_bytes(message));
    if (!envelope) {
        std::fprintf(stderr, "%s\n", envelope.error().c_str());
        return EXIT_FAILURE;
    }
    std::printf("envelope: %zu-byte key, %zu-byte signature\n", envelope->public_key.size(),
                envelope->signature.size());

    // The receiver checks the envelope against the message it got.
    const bool ok = envelope->verify(bnv::text_bytes(message));
    const bool tampered =
        envelope->verify(bnv::text_bytes("0xBNV_sender:0xBNV_recipient:99:tx_0001"));
    std::printf("verifies: %s; altered message verifies: %s\n", ok ? "yes" : "no",
                tampered ? "yes" : "no");
    return ok && !tampered ? EXIT_SUCCESS : EXIT_FAILURE;
}
