// The six SLH-DSA-SHA2 parameter sets, instantiated apart from the other family so
// that the two compile in parallel.

#include "bnv/slh_dsa.hpp"
#include "crypto/slh_dsa/hash_sha2.hpp"
#include "crypto/slh_dsa/operations.hpp"
#include "crypto/slh_dsa/scheme.hpp"

namespace bnv::crypto::slh_dsa {
namespace {

template <class P, SlhDsaParameterSet Set>
constexpr Operations operations_of() {
    using S = Scheme<P, Sha2Functions<P::n>>;
    // The sizes the public header promises are the ones the algorithms produce.
    static_assert(slh_dsa_sizes(Set).n == P::n && slh_dsa_sizes(Set).public_key == P::pk_bytes &&
                  slh_dsa_sizes(Set).secret_key == P::sk_bytes &&
                  slh_dsa_sizes(Set).signature == P::sig_bytes);
    return {&S::keygen, &S::sign, &S::verify};
}

}  // namespace

constinit const std::array<Operations, 6> kSha2Operations = {
    operations_of<Sha2_128s, SlhDsaParameterSet::Sha2_128s>(),
    operations_of<Sha2_128f, SlhDsaParameterSet::Sha2_128f>(),
    operations_of<Sha2_192s, SlhDsaParameterSet::Sha2_192s>(),
    operations_of<Sha2_192f, SlhDsaParameterSet::Sha2_192f>(),
    operations_of<Sha2_256s, SlhDsaParameterSet::Sha2_256s>(),
    operations_of<Sha2_256f, SlhDsaParameterSet::Sha2_256f>(),
};

}  // namespace bnv::crypto::slh_dsa
