// Peer key encapsulation: known answers, round trips and ciphertext lengths.

#include "bnv/p2p_kem.hpp"

#include <gtest/gtest.h>

#include <type_traits>

#include "support/text_bytes.hpp"
#include "support/vector_file.hpp"

namespace bnv {
namespace {

// Checks the peer KEM in three ways: against recorded vectors, by round trips with varied inputs,
// and with ciphertexts that are too short. Keys and ephemeral bytes are fixed, so every run
// repeats the same results. Secrets are compared as hex text through one helper. These
// compile-time checks come first: neither secret type may be copied, and a secret key may not turn
// into a shared secret by conversion.
static_assert(!std::is_copy_constructible_v<KemSecretKey>);
static_assert(!std::is_copy_constructible_v<KemSharedSecret>);
static_assert(!std::is_convertible_v<KemSecretKey, KemSharedSecret>);

// Takes the common base view, so secret keys and shared secrets both fit without a copy, and a
// failed comparison prints readable hex.
std::string hex_of(const Secret<32>& secret) { return to_hex(secret.view()); }

using test::bytes_of;

TEST(PeerKem, KnownAnswers) {
    // The second list holds the fields that only KEM records are asked for below; the first four
    // are read from every record.
    const auto records = test::load_vectors(
        "p2p_kem.txt", {"public_key", "ephemeral", "ciphertext", "shared_secret"},
        {"seed", "secret_key"});
    std::size_t keygens = 0;
    for (const auto& rec : records) {
        SCOPED_TRACE(rec.where());
        KemPublicKey pk{rec.bytes("public_key")};
        // Stays default-constructed for records outside the KEM section, whose public key comes
        // straight from the file.
        KemSecretKey sk;
        if (rec.section == "KEM") {
            KemKeyPair keys = PostQuantumP2PKem::keygen(rec.bytes("seed"));
            EXPECT_EQ(keys.public_key, pk);
            EXPECT_EQ(hex_of(keys.secret_key), rec.text("secret_key"));
            // The key type cannot be copied, so it is moved out, and only after the line above has
            // compared it.
            sk = std::move(keys.secret_key);
            ++keygens;
        }
        const KemEncapsulation enc = PostQuantumP2PKem::encapsulate(pk, rec.bytes("ephemeral"));
        EXPECT_EQ(to_hex(enc.ciphertext.bytes), rec.text("ciphertext"));
        EXPECT_EQ(hex_of(enc.shared_secret), rec.text("shared_secret"));
        const auto decapsulated = PostQuantumP2PKem::decapsulate(enc.ciphertext, sk, pk);
        // Stops the test here on a refusal, because the next line dereferences the result.
        ASSERT_TRUE(decapsulated.has_value());
        EXPECT_EQ(hex_of(*decapsulated), rec.text("shared_secret"));
    }
    // Pins how many records reached the keygen branch; without it, a renamed section would skip
    // those checks and still pass.
    EXPECT_EQ(keygens, 3u);
}

TEST(PeerKem, RoundTripsAndTheirLimits) {
    const KemKeyPair alice = PostQuantumP2PKem::keygen(bytes_of("alice"));
    const KemKeyPair bob = PostQuantumP2PKem::keygen(bytes_of("bob"));
    const KemKeyPair again = PostQuantumP2PKem::keygen(bytes_of("alice"));
    EXPECT_EQ(again.public_key, alice.public_key);
    EXPECT_EQ(hex_of(again.secret_key), hex_of(alice.secret_key));
    EXPECT_NE(alice.public_key, bob.public_key);

    // The empty string is a valid ephemeral input here, not an error.
    for (const std::string_view ephemeral : {"", "e", "a much longer run of ephemeral bytes"}) {
        SCOPED_TRACE(ephemeral);
        const KemEncapsulation to_alice =
            PostQuantumP2PKem::encapsulate(alice.public_key, bytes_of(ephemeral));
        EXPECT_EQ(to_alice.ciphertext.bytes.size(), 32u);
        EXPECT_EQ(hex_of(PostQuantumP2PKem::decapsulate(to_alice.ciphertext, alice.secret_key,
                                                        alice.public_key)
                             .value()),
                  hex_of(to_alice.shared_secret));

        // Deterministic in its inputs; bound to the receiver's public key.
        const KemEncapsulation repeat =
            PostQuantumP2PKem::encapsulate(alice.public_key, bytes_of(ephemeral));
        EXPECT_EQ(repeat.ciphertext, to_alice.ciphertext);
        const KemEncapsulation to_bob =
            PostQuantumP2PKem::encapsulate(bob.public_key, bytes_of(ephemeral));
        // Both calls use the same ephemeral bytes, so only the receiver's public key can cause the
        // difference.
        EXPECT_NE(to_bob.ciphertext, to_alice.ciphertext);
        EXPECT_NE(hex_of(to_bob.shared_secret), hex_of(to_alice.shared_secret));

        // Bytes after the 32nd are ignored.
        KemCiphertext longer = to_alice.ciphertext;
        // Makes 35 bytes whose first 32 are the original ciphertext.
        longer.bytes.insert(longer.bytes.end(), {1, 2, 3});
        EXPECT_EQ(
            hex_of(
                PostQuantumP2PKem::decapsulate(longer, alice.secret_key, alice.public_key).value()),
            hex_of(to_alice.shared_secret));

        // The secret key is not read: any holder of the public key and the
        // ciphertext gets the same secret (the documented weakness).
        EXPECT_EQ(hex_of(PostQuantumP2PKem::decapsulate(to_alice.ciphertext, KemSecretKey{},
                                                        alice.public_key)
                             .value()),
                  hex_of(to_alice.shared_secret));

        // Decapsulating under another public key yields another secret, unreported.
        EXPECT_NE(hex_of(PostQuantumP2PKem::decapsulate(to_alice.ciphertext, bob.secret_key,
                                                        bob.public_key)
                             .value()),
                  hex_of(to_alice.shared_secret));
    }
}

TEST(PeerKem, CiphertextsShorterThan32BytesAreRefused) {
    const KemKeyPair keys = PostQuantumP2PKem::keygen(bytes_of("k"));
    const KemEncapsulation enc = PostQuantumP2PKem::encapsulate(keys.public_key, bytes_of("e"));
    // 31 is one byte under the limit; the round trips above cover the accepted length of 32.
    for (std::size_t size : {0u, 1u, 31u}) {
        // A prefix of a valid ciphertext, so its length is the only thing wrong with it.
        const KemCiphertext short_ct{
            Bytes(enc.ciphertext.bytes.begin(),
                  enc.ciphertext.bytes.begin() + static_cast<std::ptrdiff_t>(size))};
        const auto result =
            PostQuantumP2PKem::decapsulate(short_ct, keys.secret_key, keys.public_key);
        // Must stop on an unexpected success, since the error is read only from a refused result.
        ASSERT_FALSE(result.has_value()) << size;
        EXPECT_EQ(result.error(), kKemCiphertextShortError);
    }
}

}  // namespace
}  // namespace bnv
