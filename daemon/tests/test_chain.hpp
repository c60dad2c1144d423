#pragma once
// A chain of small blocks for the store's tests and its writer process: block h
// has no transactions and a state of two accounts whose balances and nonces are
// derived from h, so every height has a state of its own.

#include <cstdint>

#include "bnv/address.hpp"
#include "bnv/bft.hpp"
#include "bnv/codec.hpp"
#include "bnv/ledger.hpp"

namespace bnv::test {

struct ChainStep {
    Block block;
    bft::QuorumCertificate certificate;
    LedgerState state;
};

inline constexpr const char* kStoreChainId = "bnv-store-test";

inline LedgerState state_at(std::uint64_t height) {
    // Canonical addresses in ascending order (the state's encoding requires it).
    const std::string a = to_eip55_address("00000000000000000000000000000000000000a1");
    const std::string b = to_eip55_address("00000000000000000000000000000000000000b2");
    Writer w;
    w.u8(1).u32(2);
    w.text(a < b ? a : b).u64(1000 + height).u64(height);
    w.text(a < b ? b : a).u64(3 * height).u64(0);
    w.u32(0);
    return LedgerState::decode(w.data()).value();
}

inline ChainStep chain_step(std::uint64_t height, const Bytes32& parent_hash) {
    ChainStep step;
    step.state = state_at(height);
    BlockHeader& h = step.block.header;
    h.chain_id = kStoreChainId;
    h.height = height;
    h.round = static_cast<std::uint32_t>(height % 3);
    h.parent_hash = parent_hash;
    h.proposer = to_eip55_address("00000000000000000000000000000000000000c3");
    h.state_root = step.state.state_root();
    step.certificate.height = height;
    step.certificate.round = h.round;
    step.certificate.block_hash = step.block.hash();
    step.certificate.state_root = h.state_root;
    step.certificate.entries.push_back({h.proposer, Bytes(32, static_cast<std::uint8_t>(height))});
    return step;
}

}  // namespace bnv::test
