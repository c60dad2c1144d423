#pragma once
// Peer-link key encapsulation: SHA3-256 over labelled inputs and one XOR, fixed
// byte for byte so that peers interoperate. It is not FIPS 203 ML-KEM; "fips203"
// appears only inside two labels.
//
// WHAT IT DOES NOT PROTECT. The shared secret follows from the public key and the
// ciphertext alone: decapsulate never reads the secret key, and anyone who sees a
// peer's public key and a ciphertext sent to it (both travel in the clear)
// computes the same shared secret. It gives no confidentiality against an
// eavesdropper and does not authenticate either peer; a link that needs secrecy
// must get it from elsewhere. The construction is kept because peers must agree
// on it byte for byte.
//
//   keygen(seed):        sk = SHA3-256("brennovale_fips203_kem_priv:" || seed)
//                        pk = SHA3-256("brennovale_fips203_kem_pub:" || sk)
//   encapsulate(pk, e):  token = SHA3-256("kem_ephemeral_token:" || e)
//                        ss    = SHA3-256("kem_shared_secret:" || token || pk)
//                        ct    = token XOR SHA3-256("kem_transport_pad:" || pk)
//   decapsulate(ct, sk, pk): token = ct[0..32) XOR the same pad; ss as above.
// Public keys of any length enter the hashes whole.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "bnv/export.hpp"
#include "bnv/lib.hpp"
#include "bnv/secret.hpp"

namespace bnv {

struct KemPublicKey {
    Bytes bytes;  // 32 bytes from keygen; any length is accepted
    friend bool operator==(const KemPublicKey&, const KemPublicKey&) = default;
};

struct KemCiphertext {
    Bytes bytes;  // 32 bytes from encapsulate; bytes after the 32nd are ignored
    friend bool operator==(const KemCiphertext&, const KemCiphertext&) = default;
};

// 32 secret bytes (see bnv/secret.hpp). `Tag` keeps a secret key and a shared
// secret from being swapped.
template <typename Tag>
class KemSecret : public Secret<32> {
public:
    using Secret<32>::Secret;
};

using KemSecretKey = KemSecret<struct KemSecretKeyTag>;
using KemSharedSecret = KemSecret<struct KemSharedSecretTag>;

struct KemKeyPair {
    KemPublicKey public_key;
    KemSecretKey secret_key;
};

struct KemEncapsulation {
    KemCiphertext ciphertext;
    KemSharedSecret shared_secret;
};

// Error text of decapsulate for a ciphertext without a whole 32-byte token.
inline constexpr std::string_view kKemCiphertextShortError =
    "KEM ciphertext is shorter than 32 bytes";

// Holds no data; its operations are pure, draw no randomness and may run on any
// thread.
class BNV_API PostQuantumP2PKem {
public:
    PostQuantumP2PKem() = delete;

    // Any seed length, the empty seed included; the same seed gives the same keys.
    [[nodiscard]] static KemKeyPair keygen(ByteView seed);

    // `ephemeral_seed` must be fresh for every call: the same public key and
    // ephemeral bytes give the same ciphertext and shared secret.
    [[nodiscard]] static KemEncapsulation encapsulate(const KemPublicKey& public_key,
                                                      ByteView ephemeral_seed);

    // The shared secret for `ciphertext` under `public_key`. `secret_key` is not
    // read (see above). A ciphertext made for another key is not detected: it
    // gives a different secret. A ciphertext under 32 bytes is refused with
    // kKemCiphertextShortError.
    [[nodiscard]] static std::expected<KemSharedSecret, std::string> decapsulate(
        const KemCiphertext& ciphertext, const KemSecretKey& secret_key,
        const KemPublicKey& public_key);
};

}  // namespace bnv
