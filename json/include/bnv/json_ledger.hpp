#pragma once
// JSON forms of the chain's records, in the form and with the strictness of
// bnv/json.hpp: fields by their library names, amounts and fees as exact integer
// base units, byte strings and digests as hex, the kinds and suites by name.
// Reading also refuses what the binary decoders refuse: texts, keys, signatures
// and lists over their limits, so every record read here can be encoded.

#include "bnv/json.hpp"
#include "bnv/ledger.hpp"

namespace bnv::json {

// A chain's genesis as a file: its parameters, the validators (ML-DSA-65 public
// key and stake) and the funded accounts, in the order make_genesis takes them.
//   {"params": ChainParams, "validators": [{"public_key", "stake"}],
//    "accounts": [{"address", "balance"}]}
// Reading checks the form and the bounds; make_genesis checks the content.
struct GenesisFile {
    ChainParams params;
    std::vector<GenesisValidator> validators;
    std::vector<GenesisAccount> accounts;
};

#define BNV_JSON_LEDGER_RECORD(Type)                                      \
    template <>                                                           \
    struct Codec<Type> {                                                  \
        static Type read(const Document& value, const std::string& path); \
        static Json write(const Type& value);                             \
    }

// "Transfer" or "Stake".
BNV_JSON_LEDGER_RECORD(TransactionKind);
BNV_JSON_LEDGER_RECORD(Transaction);
BNV_JSON_LEDGER_RECORD(BlockHeader);
BNV_JSON_LEDGER_RECORD(Block);
BNV_JSON_LEDGER_RECORD(Account);
BNV_JSON_LEDGER_RECORD(AccountProof);
BNV_JSON_LEDGER_RECORD(ChainParams);
BNV_JSON_LEDGER_RECORD(GenesisValidator);
BNV_JSON_LEDGER_RECORD(GenesisAccount);
BNV_JSON_LEDGER_RECORD(GenesisFile);

#undef BNV_JSON_LEDGER_RECORD

}  // namespace bnv::json
