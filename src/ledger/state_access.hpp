#pragma once
// The ledger's own access to a LedgerState's maps, and the leaves of its tree.

#include <map>
#include <string>

#include "bnv/ledger.hpp"

namespace bnv {

struct LedgerAccess {
    static std::map<std::string, Account>& accounts(LedgerState& s) { return s.m_accounts; }
    static std::map<std::string, ValidatorInfo>& validators(LedgerState& s) {
        return s.m_validators;
    }
};

namespace ledger {

// Tree keys: SHA3-256 of a tag and the address, so that an account and a
// validator of one address are two leaves.
Bytes32 account_key(std::string_view address);
Bytes32 validator_key(std::string_view address);
// The bytes a leaf commits to: balance and nonce (BE64 each), or stake (BE64)
// and SHA3-256 of the validator's public key.
Bytes account_value(const Account& account);
Bytes validator_value(const ValidatorInfo& validator);
// SHA3-256(0x00 || key || value).
Bytes32 leaf_hash(const Bytes32& key, ByteView value);

}  // namespace ledger
}  // namespace bnv
