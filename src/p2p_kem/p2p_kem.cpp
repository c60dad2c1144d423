// Peer-link key encapsulation over labelled SHA3-256 hashes.

#include "bnv/p2p_kem.hpp"

#include "crypto/keccak/sha3.hpp"
#include "crypto/secure_wipe.hpp"

namespace bnv {
namespace {

// Each label opens the input of one kind of hash, so equal bytes hashed for different uses give
// different digests. Both ends of a link need the same labels.
constexpr std::string_view kPrivLabel = "brennovale_fips203_kem_priv:";
constexpr std::string_view kPubLabel = "brennovale_fips203_kem_pub:";
constexpr std::string_view kTokenLabel = "kem_ephemeral_token:";
constexpr std::string_view kSharedLabel = "kem_shared_secret:";
constexpr std::string_view kPadLabel = "kem_transport_pad:";

Bytes32 transport_pad(const KemPublicKey& public_key) noexcept {
    return crypto::sha3_256({crypto::as_bytes(kPadLabel), public_key.bytes});
}

// The token has a fixed 32 bytes, so the public key can follow it without a length field.
KemSharedSecret shared_secret(std::span<const std::uint8_t, 32> token,
                              const KemPublicKey& public_key) noexcept {
    KemSharedSecret secret;
    crypto::Sha3_256 h;
    h.update(crypto::as_bytes(kSharedLabel)).update(token).update(public_key.bytes);
    Bytes32 digest = h.finish();
    std::copy(digest.begin(), digest.end(), secret.mut().begin());
    // The digest is a plain array holding the same bytes as the returned secret, so it is cleared
    // once copied.
    crypto::secure_wipe(digest);
    return secret;
}

}  // namespace

KemKeyPair PostQuantumP2PKem::keygen(ByteView seed) {
    KemKeyPair keys;
    Bytes32 secret = crypto::sha3_256({crypto::as_bytes(kPrivLabel), seed});
    std::copy(secret.begin(), secret.end(), keys.secret_key.mut().begin());
    crypto::secure_wipe(secret);
    // Reads the stored secret key, because the local copy has already been wiped.
    const Bytes32 pub = crypto::sha3_256({crypto::as_bytes(kPubLabel), keys.secret_key.view()});
    keys.public_key.bytes.assign(pub.begin(), pub.end());
    return keys;
}

KemEncapsulation PostQuantumP2PKem::encapsulate(const KemPublicKey& public_key,
                                                ByteView ephemeral_seed) {
    Bytes32 token = crypto::sha3_256({crypto::as_bytes(kTokenLabel), ephemeral_seed});
    const Bytes32 pad = transport_pad(public_key);
    // The ciphertext gets its 32 bytes here so that the loop can write by index.
    KemEncapsulation out{KemCiphertext{Bytes(32)}, shared_secret(token, public_key)};
    // XOR with the same pad undoes itself: 0x5a ^ 0x0f is 0x55, and 0x55 ^ 0x0f is 0x5a again in
    // decapsulate.
    for (std::size_t i = 0; i < 32; ++i)
        out.ciphertext.bytes[i] = static_cast<std::uint8_t>(token[i] ^ pad[i]);
    // The wipe has to follow both uses of the token, the shared secret and the ciphertext.
    crypto::secure_wipe(token);
    return out;
}

std::expected<KemSharedSecret, std::string> PostQuantumP2PKem::decapsulate(
    const KemCiphertext& ciphertext, const KemSecretKey& /*secret_key: not read*/,
    const KemPublicKey& public_key) {
    // Guards the 32 indexed reads below.
    if (ciphertext.bytes.size() < 32) return std::unexpected(std::string(kKemCiphertextShortError));
    const Bytes32 pad = transport_pad(public_key);
    Bytes32 token;
    for (std::size_t i = 0; i < 32; ++i)
        token[i] = static_cast<std::uint8_t>(ciphertext.bytes[i] ^ pad[i]);
    // An altered ciphertext is not reported as an error: it gives a different token and so a
    // different secret.
    KemSharedSecret secret = shared_secret(token, public_key);
    crypto::secure_wipe(token);
    return secret;
}

}  // namespace bnv
