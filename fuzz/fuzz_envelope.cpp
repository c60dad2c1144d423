// The signature envelope of every suite, with any suite byte, key, signature and
// message: verify answers true or false and never reads outside its input. A
// hash-chain envelope that verifies must also verify as a bare key signature.

#include "bnv/crypto_agility.hpp"
#include "cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    const auto c = fuzz::read_case<fuzz::EnvelopeCase>(data, size);
    const AgileSignatureEnvelope envelope{c.public_key, c.signature,
                                          static_cast<QuantumSignatureSuite>(c.suite)};
    const bool valid = envelope.verify(c.message.bytes);
    const bool hash_chain = envelope.suite == QuantumSignatureSuite::Winternitz ||
                            envelope.suite == QuantumSignatureSuite::Lms;
    if (valid && hash_chain) {
        FUZZ_CHECK(c.public_key.size() == 32);
        FUZZ_CHECK(QuantumKeyPair::verify(sha3_256(c.message.bytes), c.signature,
                                          std::span<const std::uint8_t, 32>(c.public_key)));
    }
    return 0;
}
