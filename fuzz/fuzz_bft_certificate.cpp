// The consensus certificate decoder on any bytes: it refuses with a reason or gives a
// value whose encoding is exactly the input (one canonical form per value).
// A decoded certificate is checked against four validators with fixed keys: the
// check refuses it (the fuzzer cannot forge ML-DSA signatures) with a reason.

#include <algorithm>

#include "bnv/bft.hpp"
#include "cases.hpp"

namespace {

const bnv::bft::ValidatorSet& validators() {
    static const bnv::bft::ValidatorSet set = [] {
        bnv::bft::ValidatorSet s;
        for (int i = 0; i < 4; ++i) {
            std::array<std::uint8_t, 32> seed{};
            seed[0] = static_cast<std::uint8_t>(i + 1);
            const auto key = *bnv::MlDsaSecretKey::generate_with_randomness(
                bnv::MlDsaParameterSet::MlDsa65, seed);
            const std::string name = "validator-" + std::to_string(i);
            s.stakes[name] = 100.0;
            s.public_keys[name] = bnv::Bytes(key.public_key().begin(), key.public_key().end());
        }
        return s;
    }();
    return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    const ByteView input(data, size);
    const auto certificate = bft::decode_certificate(input);
    if (!certificate) {
        FUZZ_CHECK(!certificate.error().empty());
        return 0;
    }
    FUZZ_CHECK(bft::encode_certificate(*certificate) == Bytes(input.begin(), input.end()));
    FUZZ_CHECK(std::adjacent_find(certificate->entries.begin(), certificate->entries.end(),
                                  [](const auto& a, const auto& b) {
                                      return !(a.validator < b.validator);
                                  }) == certificate->entries.end());
    const auto checked = bft::verify_certificate(*certificate, "test-chain", validators(), nullptr);
    FUZZ_CHECK(!checked.has_value() && !checked.error().empty());
    return 0;
}
