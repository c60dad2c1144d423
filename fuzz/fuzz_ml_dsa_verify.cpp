// ML-DSA verification of any key, signature, context and message under each
// parameter set: false for anything malformed, never a read outside the input.

#include "bnv/ml_dsa.hpp"
#include "cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    constexpr MlDsaParameterSet kSets[] = {MlDsaParameterSet::MlDsa44, MlDsaParameterSet::MlDsa65,
                                           MlDsaParameterSet::MlDsa87};
    const auto c = fuzz::read_case<fuzz::StandardVerifyCase>(data, size);
    const MlDsaParameterSet set = kSets[c.set % 3];
    const bool valid = ml_dsa_verify(set, c.public_key, c.message.bytes, c.signature, c.context);
    if (valid) {
        FUZZ_CHECK(c.public_key.size() == ml_dsa_sizes(set).public_key);
        FUZZ_CHECK(c.signature.size() == ml_dsa_sizes(set).signature);
        FUZZ_CHECK(c.context.size() <= kMlDsaMaxContextSize);
    }
    return 0;
}
