#pragma once
// A chain of small blocks for the store's tests and its writer process: block h
// has no transactions and a state of two accounts whose balances and nonces are
// derived from h, so every height has a state of its own.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// A canonical address made from one byte.
inline std::string test_address(std::uint8_t n) {
    const char digits[] = "0123456789abcdef";
    std::string hex(38, '0');
    hex += digits[n >> 4];
    hex += digits[n & 15];
    return to_eip55_address(hex);
}

struct TestAccount {
    std::string address;
    Account account;
};
struct TestValidator {
    std::string address;
    ValidatorInfo info;
};

// A LedgerState of the given entries, made through its canonical encoding (the
// entries must be in ascending address order).
inline LedgerState make_state(const std::vector<TestAccount>& accounts,
                              const std::vector<TestValidator>& validators) {
    Writer w;
    w.u8(1).u32(static_cast<std::uint32_t>(accounts.size()));
    for (const TestAccount& a : accounts)
        w.text(a.address).u64(a.account.balance).u64(a.account.nonce);
    w.u32(static_cast<std::uint32_t>(validators.size()));
    for (const TestValidator& v : validators)
        w.text(v.address).u64(v.info.stake).bytes(v.info.public_key);
    return LedgerState::decode(w.data()).value();
}

// Two accounts whose balances and nonces follow the height.
inline LedgerState state_at(std::uint64_t height) {
    std::vector<TestAccount> accounts{{test_address(0xa1), {1000 + height, height}},
                                      {test_address(0xb2), {3 * height, 0}}};
    if (accounts[1].address < accounts[0].address) std::swap(accounts[0], accounts[1]);
    return make_state(accounts, {});
}

inline ChainStep chain_step(std::uint64_t height, const Bytes32& parent_hash, LedgerState state) {
    ChainStep step;
    step.state = std::move(state);
    BlockHeader& h = step.block.header;
    h.chain_id = kStoreChainId;
    h.height = height;
    h.round = static_cast<std::uint32_t>(height % 3);
    h.parent_hash = parent_hash;
    h.proposer = test_address(0xc3);
    h.state_root = step.state.state_root();
    step.certificate.height = height;
    step.certificate.round = h.round;
    step.certificate.block_hash = step.block.hash();
    step.certificate.state_root = h.state_root;
    step.certificate.entries.push_back({h.proposer, Bytes(32, static_cast<std::uint8_t>(height))});
    return step;
}

inline ChainStep chain_step(std::uint64_t height, const Bytes32& parent_hash) {
    return chain_step(height, parent_hash, state_at(height));
}

}  // namespace bnv::test
