// SLH-DSA secret-key import of any bytes under each parameter set. A key that is
// accepted is whole: its PK.root follows from its seeds, so (for the fast sets,
// whose signing is quick) it signs, and the signature verifies under its public key.

#include <algorithm>

#include "bnv/slh_dsa.hpp"
#include "cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    const auto c = fuzz::read_case<fuzz::SlhDsaSecretKeyCase>(data, size);
    const SlhDsaParameterSet set = kSlhDsaParameterSets[c.set % kSlhDsaParameterSets.size()];
    const auto key = SlhDsaSecretKey::from_bytes(set, c.encoded.bytes);
    if (!key) {
        FUZZ_CHECK(key.error() == kSlhDsaSecretKeyLengthError ||
                   key.error() == kSlhDsaSecretKeyRootError);
        FUZZ_CHECK((key.error() == kSlhDsaSecretKeyLengthError) ==
                   (c.encoded.bytes.size() != slh_dsa_sizes(set).secret_key));
        return 0;
    }
    FUZZ_CHECK(std::ranges::equal(key->bytes(), c.encoded.bytes));
    const std::size_t n = slh_dsa_sizes(set).n;
    const ByteView bytes = c.encoded.bytes;
    const auto again = SlhDsaSecretKey::generate_with_randomness(
        set, bytes.subspan(0, n), bytes.subspan(n, n), bytes.subspan(2 * n, n));
    FUZZ_CHECK(again.has_value() && std::ranges::equal(again->bytes(), key->bytes()));
    if (set != SlhDsaParameterSet::Sha2_128f && set != SlhDsaParameterSet::Shake_128f) return 0;
    const Bytes message{'f', 'u', 'z', 'z'};
    const auto signature = slh_dsa_sign_deterministic(*key, message);
    FUZZ_CHECK(signature.has_value());
    FUZZ_CHECK(slh_dsa_verify(set, key->public_key(), message, *signature));
    return 0;
}
