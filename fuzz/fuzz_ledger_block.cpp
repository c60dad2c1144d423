// Blocks from the wire: only canonical bytes decode, a decoded block encodes to
// exactly the input, and full validation of it against a small fixed chain ends
// in a verdict without touching the parent state.

#include <cstdlib>

#include "bnv/ledger.hpp"
#include "bnv/ml_dsa.hpp"
#include "cases.hpp"

namespace {

struct Chain {
    bnv::ChainParams params;
    bnv::Genesis genesis;
};

const Chain& chain() {
    static const Chain c = [] {
        using namespace bnv;
        Chain out;
        out.params.beacon_iterations = 8;
        out.params.beacon_checkpoint_interval = 4;
        Bytes32 seed{};
        const auto key = MlDsaSecretKey::generate_with_randomness(MlDsaParameterSet::MlDsa65, seed);
        if (!key) std::abort();
        const GenesisValidator v{Bytes(key->public_key().begin(), key->public_key().end()),
                                 10'000 * kUnitsPerBnv};
        auto genesis = make_genesis(out.params, std::span(&v, 1), {});
        if (!genesis) std::abort();
        out.genesis = std::move(*genesis);
        return out;
    }();
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    const ByteView input(data, size);
    const auto block = Block::decode(input);
    if (!block) return 0;
    FUZZ_CHECK(block->encode() == Bytes(input.begin(), input.end()));
    const Chain& c = chain();
    const Bytes32 root = c.genesis.state.state_root();
    (void)validate_block(c.params, c.genesis.state, c.genesis.header, *block);
    FUZZ_CHECK(c.genesis.state.state_root() == root);
    return 0;
}
