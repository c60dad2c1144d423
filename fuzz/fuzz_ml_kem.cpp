// ML-KEM with outside bytes: a decapsulation key imported from any bytes (the
// seed form or the expanded form), any encapsulation key checked and
// encapsulated to, and any ciphertext decapsulated. A key made from its seed is
// whole: what is encapsulated to its own encapsulation key decapsulates to the
// same secret. An accepted encapsulation key gives a ciphertext of the set's length;
// a ciphertext of that length always decapsulates, the same way twice.

#include <algorithm>

#include "bnv/ml_kem.hpp"
#include "cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    constexpr MlKemParameterSet kSets[] = {MlKemParameterSet::MlKem512, MlKemParameterSet::MlKem768,
                                           MlKemParameterSet::MlKem1024};
    const auto c = fuzz::read_case<fuzz::MlKemCase>(data, size);
    const MlKemParameterSet set = kSets[c.set % 3];
    const ByteView m(c.m);

    const auto sent = ml_kem_encapsulate_with_randomness(set, c.encapsulation_key, m);
    if (sent) FUZZ_CHECK(sent->ciphertext.size() == ml_kem_sizes(set).ciphertext);

    const bool expanded = c.expanded % 2 != 0;
    if (!expanded && c.decapsulation_key.size() != kMlKemSeedSize) return 0;
    const auto key = expanded ? MlKemDecapsulationKey::from_bytes(set, c.decapsulation_key)
                              : MlKemDecapsulationKey::generate_with_randomness(
                                    set, ByteView(c.decapsulation_key).first(32),
                                    ByteView(c.decapsulation_key).last(32));
    if (!key) return 0;
    if (expanded) FUZZ_CHECK(std::ranges::equal(key->bytes(), c.decapsulation_key));

    // The standard's checks of an expanded key (length, H(ek)) cannot tell a
    // changed secret vector s; such a key decapsulates to the implicit-rejection
    // value. A key made from its seed is whole.
    const auto own = ml_kem_encapsulate_with_randomness(set, key->encapsulation_key(), m);
    FUZZ_CHECK(own.has_value());
    const auto own_secret = ml_kem_decapsulate(*key, own->ciphertext);
    FUZZ_CHECK(own_secret.has_value());
    if (!expanded) FUZZ_CHECK(*own_secret == own->shared_secret);

    const auto received = ml_kem_decapsulate(*key, c.ciphertext);
    FUZZ_CHECK(received.has_value() == (c.ciphertext.size() == ml_kem_sizes(set).ciphertext));
    if (received) {
        const auto again = ml_kem_decapsulate(*key, c.ciphertext);
        FUZZ_CHECK(again.has_value() && *again == *received);
    } else {
        FUZZ_CHECK(received.error() == kMlKemCiphertextLengthError);
    }
    return 0;
}
