// Peer key encapsulation with a received public key of any length and a received
// ciphertext of any length: decapsulating one's own ciphertext gives the same
// secret, and a ciphertext under 32 bytes is refused with its error text.

#include "bnv/p2p_kem.hpp"
#include "cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    const auto c = fuzz::read_case<fuzz::KemCase>(data, size);
    const KemKeyPair keys = PostQuantumP2PKem::keygen(c.seed);
    const KemPublicKey peer{c.public_key};
    const KemEncapsulation sent = PostQuantumP2PKem::encapsulate(peer, c.ephemeral_seed);
    const auto again = PostQuantumP2PKem::decapsulate(sent.ciphertext, keys.secret_key, peer);
    FUZZ_CHECK(again.has_value() && *again == sent.shared_secret);

    const auto received =
        PostQuantumP2PKem::decapsulate(KemCiphertext{c.ciphertext}, keys.secret_key, peer);
    FUZZ_CHECK(received.has_value() == (c.ciphertext.size() >= 32));
    if (!received) FUZZ_CHECK(received.error() == kKemCiphertextShortError);
    return 0;
}
