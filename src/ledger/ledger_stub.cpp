// Placeholders while the chain module is written: every operation refuses.
#include "bnv/ledger.hpp"

namespace bnv {

namespace {
// Lets code written against the ledger interface link and run while its work is refused: fallible
// operations return one shared error text, yes-or-no checks mostly answer false, and functions
// with no way to report an error return empty or zero values. Arguments are ignored and no state
// is changed, so the order of calls does not matter. The conversion from units is the exception
// and does real arithmetic. Since records.cpp defines many of the same functions in the same
// namespace, one program cannot link both files.
std::string pending() { return "not implemented yet"; }
}  // namespace

// Both sides become doubles before the division, because dividing integers would drop the fraction
// of a BNV.
double units_to_bnv(std::uint64_t units) noexcept {
    return static_cast<double>(units) / static_cast<double>(kUnitsPerBnv);
}
std::expected<std::uint64_t, std::string> bnv_to_units(double) { return std::unexpected(pending()); }
std::expected<void, std::string> ChainParams::check() const { return std::unexpected(pending()); }
std::optional<std::string> address_for_key(QuantumSignatureSuite, ByteView) { return std::nullopt; }
bool is_canonical_address(std::string_view) noexcept { return false; }
// Answers true even for SlhDsa and MlDsa, where records.cpp answers false, so a caller sees every
// suite as good for a single signature per key.
bool is_one_time_suite(QuantumSignatureSuite) noexcept { return true; }
// The return type has no room for an error, so the refusal shows only as empty bytes.
Bytes Transaction::body_bytes(std::string_view) const { return {}; }
std::string Transaction::tx_hash(std::string_view) const { return {}; }
std::string Transaction::message(std::string_view) const { return {}; }
BatchedTransaction Transaction::batched(std::string_view) const { return {}; }
Bytes Transaction::encode() const { return {}; }
std::expected<Transaction, std::string> Transaction::decode(ByteView) {
    return std::unexpected(pending());
}
Bytes BlockHeader::encode() const { return {}; }
std::expected<BlockHeader, std::string> BlockHeader::decode(ByteView) {
    return std::unexpected(pending());
}
// The same value comes back for any header, so it cannot tell two blocks apart.
Bytes32 BlockHeader::hash() const { return {}; }
Bytes32 transactions_root(std::span<const Transaction>) { return {}; }
Bytes Block::encode() const { return {}; }
std::expected<Block, std::string> Block::decode(ByteView) { return std::unexpected(pending()); }
bool AccountProof::verify(const Bytes32&) const { return false; }
Account LedgerState::account(std::string_view) const { return {}; }
ValidatorStakeMap LedgerState::stake_map() const { return {}; }
// Null stands for no key, so a caller has to test the pointer before reading through it.
const Bytes* LedgerState::validator_key(std::string_view) const { return nullptr; }
Bytes32 LedgerState::state_root() const { return {}; }
AccountProof LedgerState::prove_account(std::string_view) const { return {}; }
std::expected<Genesis, std::string> make_genesis(const ChainParams&,
                                                 std::span<const GenesisValidator>,
                                                 std::span<const GenesisAccount>) {
    return std::unexpected(pending());
}
Bytes beacon_seed(const Bytes32&, std::uint32_t) { return {}; }
std::expected<LeaderDraw, std::string> leader_for(const ChainParams&, const LedgerState&,
                                                  const Bytes32&, std::uint32_t) {
    return std::unexpected(pending());
}
bool check_beacon(const ChainParams&, const Bytes32&, std::uint32_t, const Bytes64&,
                  std::span<const Bytes64>) {
    return false;
}
std::uint64_t base_fee_after(std::uint64_t) noexcept { return 0; }
// The result is empty whatever candidates are passed in.
std::vector<Transaction> order_candidates(const ChainParams&, std::span<const Transaction>) {
    return {};
}
std::expected<Block, std::string> build_block(const ChainParams&, const LedgerState&,
                                              const BlockHeader&, std::uint32_t,
                                              const std::string&, const VdfOutput&,
                                              std::span<const Transaction>, ThreadPool*) {
    return std::unexpected(pending());
}
std::expected<LedgerState, std::string> validate_block(const ChainParams&, const LedgerState&,
                                                       const BlockHeader&, const Block&,
                                                       ThreadPool*) {
    return std::unexpected(pending());
}
// The state arrives as a mutable reference but is left as it was, so a refused transaction has no
// partial effect.
std::expected<void, std::string> apply_transaction(const ChainParams&, LedgerState&,
                                                   const Transaction&, std::uint64_t,
                                                   const std::string&) {
    return std::unexpected(pending());
}
std::expected<void, std::string> check_transaction(const ChainParams&, const Transaction&) {
    return std::unexpected(pending());
}

}  // namespace bnv
