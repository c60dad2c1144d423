// The account tree's signature check with every text field of the record taken
// from the input: any count, length, letter case or non-hex text is false, never
// a crash.

#include "bnv/stateful_hash_tree.hpp"
#include "cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    const auto c = fuzz::read_case<fuzz::TreeVerifyCase>(data, size);
    const StatefulSignature signature{c.chain_values, c.auth_path, c.leaf_public_key,
                                      c.root_hex,     c.epoch,     c.leaf_index};
    const bool valid =
        AccountChainStatefulHashTree::verify_signature(c.digest, signature, c.expected_root);
    if (valid) FUZZ_CHECK(c.chain_values.size() == kChainCount);
    return 0;
}
