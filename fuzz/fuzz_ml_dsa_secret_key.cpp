// ML-DSA secret-key import of any bytes under each parameter set. A key that is
// accepted is whole: it signs, and its signature verifies under the public key
// that the import recomputed.

#include <algorithm>

#include "bnv/ml_dsa.hpp"
#include "cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    constexpr MlDsaParameterSet kSets[] = {MlDsaParameterSet::MlDsa44, MlDsaParameterSet::MlDsa65,
                                           MlDsaParameterSet::MlDsa87};
    const auto c = fuzz::read_case<fuzz::MlDsaSecretKeyCase>(data, size);
    const MlDsaParameterSet set = kSets[c.set % 3];
    const auto key = MlDsaSecretKey::from_bytes(set, c.encoded.bytes);
    if (!key) return 0;
    FUZZ_CHECK(c.encoded.bytes.size() == ml_dsa_sizes(set).secret_key);
    FUZZ_CHECK(key->public_key().size() == ml_dsa_sizes(set).public_key);
    FUZZ_CHECK(std::ranges::equal(key->bytes(), c.encoded.bytes));
    const Bytes message{'f', 'u', 'z', 'z'};
    const auto signature = ml_dsa_sign_deterministic(*key, message);
    FUZZ_CHECK(signature.has_value());
    FUZZ_CHECK(ml_dsa_verify(set, key->public_key(), message, *signature, {}));
    return 0;
}
