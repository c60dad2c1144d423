// The six SLH-DSA-SHAKE parameter sets, instantiated apart from the other family so
// that the two compile in parallel.

#include "bnv/slh_dsa.hpp"
#include "crypto/slh_dsa/hash_shake.hpp"
#include "crypto/slh_dsa/operations.hpp"
#include "crypto/slh_dsa/scheme.hpp"

namespace bnv::crypto::slh_dsa {
namespace {

template <class P, SlhDsaParameterSet Set>
constexpr Operations operations_of() {
    using S = Scheme<P, ShakeFunctions<P::n>>;
    // The sizes the public header promises are the ones the algorithms produce.
    static_assert(slh_dsa_sizes(Set).n == P::n && slh_dsa_sizes(Set).public_key == P::pk_bytes &&
                  slh_dsa_sizes(Set).secret_key == P::sk_bytes &&
                  slh_dsa_sizes(Set).signature == P::sig_bytes);
    return {&S::keygen, &S::sign, &S::verify};
}

}  // namespace

constinit const std::array<Operations, 6> kShakeOperations = {
    operations_of<Shake_128s, SlhDsaParameterSet::Shake_128s>(),
    operations_of<Shake_128f, SlhDsaParameterSet::Shake_128f>(),
    operations_of<Shake_192s, SlhDsaParameterSet::Shake_192s>(),
    operations_of<Shake_192f, SlhDsaParameterSet::Shake_192f>(),
    operations_of<Shake_256s, SlhDsaParameterSet::Shake_256s>(),
    operations_of<Shake_256f, SlhDsaParameterSet::Shake_256f>(),
};

}  // namespace bnv::crypto::slh_dsa
