#pragma once
// JSON forms of the chain's records, in the form and with the strictness of
// bnv/json.hpp: fields by their library names, amounts and fees as exact integer
// base units, byte strings and digests as hex, the kinds and suites by name.
// Reading also refuses what the binary decoders refuse: texts, keys, signatures
// and lists over their limits, so every record read here can be encoded.

#include "bnv/json.hpp"
#include "bnv/ledger.hpp"

namespace bnv::json {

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

#undef BNV_JSON_LEDGER_RECORD

}  // namespace bnv::json
