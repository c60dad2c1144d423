/*
 * Builds a small chain from fixed seeds, so the test keys and addresses are the same on every run.
 * The constructor sets the parameters first, then makes the keys, and passes stakes and balances
 * to make_genesis. The transfer helpers sign for that chain id, and build turns signed
 * transactions into a block. The helpers are const and keep no chain position, so a test passes in
 * the state and header it wants to build on.
 */
#pragma once
// A small chain for the tests: four validators with ML-DSA-65 keys and uneven
// stakes, Winternitz wallets and one ML-DSA wallet funded at genesis.

#include <vector>

#include "bnv/ledger.hpp"
#include "bnv/lib.hpp"
#include "bnv/ml_dsa.hpp"

namespace bnv::test {

inline Bytes32 filled(std::uint8_t value) {
    Bytes32 out;
    out.fill(value);
    return out;
}

struct LedgerFixture {
    ChainParams params;
    std::vector<MlDsaSecretKey> validators;
    std::vector<QuantumKeyPair> wallets;  // one-time keys
    MlDsaSecretKey ml_wallet;
    std::string ml_wallet_address;
    Genesis genesis;

    static constexpr std::uint64_t kFunds = 1000 * kUnitsPerBnv;

    LedgerFixture()
        : ml_wallet(
              MlDsaSecretKey::generate_with_randomness(MlDsaParameterSet::MlDsa65, filled(0xee))
                  .value()) {
        params.chain_id = "bnv-test";
        params.beacon_iterations = 200;
        params.beacon_checkpoint_interval = 50;
        std::vector<GenesisValidator> vs;
        // The stakes add up to 105,000 BNV and the largest is 45,000, about 43%, so no single
        // validator holds half.
        const std::uint64_t stakes[] = {10'000, 20'000, 30'000, 45'000};
        for (std::uint8_t i = 0; i < 4; ++i) {
            validators.push_back(
                MlDsaSecretKey::generate_with_randomness(
                    MlDsaParameterSet::MlDsa65, filled(static_cast<std::uint8_t>(0x10 + i)))
                    .value());
            // pk is only a view, and a later push_back may move the keys, so its bytes are copied
            // into vs in the same pass.
            const ByteView pk = validators.back().public_key();
            vs.push_back({Bytes(pk.begin(), pk.end()), stakes[i] * kUnitsPerBnv});
        }
        std::vector<GenesisAccount> accounts;
        for (std::uint8_t i = 0; i < 8; ++i) {
            wallets.push_back(
                QuantumKeyPair::from_seed(filled(static_cast<std::uint8_t>(0x40 + i))));
            accounts.push_back({wallets.back().address(), kFunds});
        }
        ml_wallet_address = *address_for_key(QuantumSignatureSuite::MlDsa, ml_wallet.public_key());
        accounts.push_back({ml_wallet_address, 100'000 * kUnitsPerBnv});
        genesis = make_genesis(params, vs, accounts).value();
    }

    std::string validator_address(std::size_t i) const {
        return *address_for_key(QuantumSignatureSuite::MlDsa, validators[i].public_key());
    }

    // A fresh address that nobody holds a key for.
    static std::string stranger(std::uint8_t i) {
        // Keep i below 160: 0xa0 + 160 is 0x140, which the cast cuts to 0x40, the seed of wallet
        // 0.
        return QuantumKeyPair::from_seed(filled(static_cast<std::uint8_t>(0xa0 + i))).address();
    }

    // Each wallet index should sign one transaction only, since its key is one-time. No sender is
    // set here; the wallet key alone identifies it.
    Transaction transfer(std::size_t wallet, const std::string& to, std::uint64_t amount,
                         std::uint64_t fee) const {
        Transaction tx;
        tx.recipient = to;
        tx.amount = amount;
        tx.fee = fee;
        return sign_transaction(tx, params.chain_id, wallets[wallet]).value();
    }

    Transaction ml_transfer(const std::string& to, std::uint64_t amount, std::uint64_t fee,
                            std::uint64_t nonce) const {
        Transaction tx;
        tx.recipient = to;
        tx.amount = amount;
        tx.fee = fee;
        tx.nonce = nonce;
        return sign_transaction(tx, params.chain_id, ml_wallet).value();
    }

    // The block of round `round` on top of (state, header), by its leader.
    Block build(const LedgerState& state, const BlockHeader& header, std::uint32_t round,
                const std::vector<Transaction>& txs, ThreadPool* pool = nullptr) const {
        // The draw depends on the parent's hash and the round, and its proposer and beacon must
        // both go into the block.
        const LeaderDraw draw = leader_for(params, state, header.hash(), round).value();
        return build_block(params, state, header, round, draw.proposer, draw.beacon, txs, pool)
            .value();
    }
};

}  // namespace bnv::test
