#pragma once
// The two chain tags, each built once at compile time from its public text: the
// account key chains' and the account tree's.

#include "bnv/lib.hpp"
#include "bnv/stateful_hash_tree.hpp"
#include "common/chain_step.hpp"

namespace bnv::chain_tags {

inline constexpr crypto::ChainTag kAccount{kChainTag};
inline constexpr crypto::ChainTag kTree{lms::kTreeChainTag};

}  // namespace bnv::chain_tags
