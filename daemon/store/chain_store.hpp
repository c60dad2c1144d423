#pragma once
// The validator daemon's durable chain: finalized blocks by height and by hash,
// the quorum certificate of each, the head height, the state after the head, and
// the validator's own SafetyRecord, in a RocksDB database in one folder.
//
// Every finalized block is one atomic, synced write (block, certificate, hash
// index, head and state together), so after a crash the database holds exactly
// the blocks whose writes returned, and the head always names the last of them.
// The safety record is a synced write of its own: when save_safety_record returns,
// the record survives a crash, and the daemon may send the vote it covers.
//
// The state is kept as one record per account and per validator; a block's write
// changes the records its block changed. open() reads them into memory and checks
// them against the head's state root.
//
// A ChainStore may be used from several threads: reads see the head of a
// commit that has returned. Only one process can open a folder at a time (RocksDB
// holds a lock file in it).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bnv/bft.hpp"
#include "bnv/ledger.hpp"

namespace bnv::store {

// The head: the last finalized block written.
struct Head {
    std::uint64_t height = 0;
    Bytes32 hash{};
    BlockHeader header;
};

class ChainStore {
public:
    // Opens (or creates) the database in `folder`, creating the folder when
    // missing. Refused when the folder holds another database format, when
    // another process holds it, or when the head's block, certificate or state is
    // missing or fails to decode, or the state's root is not the head's state root.
    [[nodiscard]] static std::expected<ChainStore, std::string> open(
        const std::filesystem::path& folder);

    ChainStore(ChainStore&&) noexcept;
    ChainStore& operator=(ChainStore&&) noexcept;
    ~ChainStore();

    // The head, or nothing before the first finalized block (height 1).
    [[nodiscard]] std::optional<Head> head() const;

    // Writes a finalized block with its certificate and the state after it (the
    // entries that differ from the head's state), in one synced batch. Refused, with nothing
    // written, unless the block is the head's child (height head + 1 and parent hash the head's
    // hash; height 1 for the first), the certificate names the block's height, hash and state root,
    // and the state's root is the block's state root.
    [[nodiscard]] std::expected<void, std::string> commit_block(
        const Block& block, const bft::QuorumCertificate& certificate, const LedgerState& state);

    // Stored records; nothing when absent, an error when a stored record does not
    // decode.
    [[nodiscard]] std::expected<std::optional<Block>, std::string> block(
        std::uint64_t height) const;
    [[nodiscard]] std::expected<std::optional<Block>, std::string> block_by_hash(
        const Bytes32& hash) const;
    [[nodiscard]] std::expected<std::optional<bft::QuorumCertificate>, std::string> certificate(
        std::uint64_t height) const;
    // The height of the finalized block holding the transaction whose tx_hash() is
    // the hex of `tx_hash`; nothing when no stored block holds it.
    [[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> transaction_height(
        const Bytes32& tx_hash) const;
    // A copy of the state after the head (held in memory), or nothing before the
    // first block.
    [[nodiscard]] std::optional<LedgerState> state() const;

    // Replaces the safety record with a synced write; durable once this returns.
    [[nodiscard]] std::expected<void, std::string> save_safety_record(
        const bft::SafetyRecord& record);
    [[nodiscard]] std::expected<std::optional<bft::SafetyRecord>, std::string> safety_record()
        const;

private:
    struct Impl;
    explicit ChainStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m;
};

}  // namespace bnv::store
