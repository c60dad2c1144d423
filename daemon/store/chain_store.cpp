// The chain store on RocksDB. Keys are one prefix byte then a key:
//   'b' BE64 height -> Block::encode
//   'c' BE64 height -> encode_certificate
//   'x' block hash  -> BE64 height
//   't' tx hash     -> BE64 height of the block that holds the transaction
//   'a' address     -> an account of the head's state: BE64 balance, BE64 nonce
//   'v' address     -> a validator of the head's state: BE64 stake, then the public
//                      key with its BE32 length
//   'm' name        -> the head height ("head"), the safety record ("safety"), the
//                      format ("format")
// Big-endian heights keep the blocks in height order in RocksDB's key order, and
// the state's entries come out in address order, the order of its encoding. A
// block's write changes only the entries that the block changed.
#include "store/chain_store.hpp"

#include <rocksdb/db.h>
#include <rocksdb/iterator.h>
#include <rocksdb/options.h>
#include <rocksdb/write_batch.h>

#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "bnv/codec.hpp"
#include "bnv/hash.hpp"

namespace bnv::store {

namespace {

// The first character of each of these keys is the prefix byte 'm', so they stay clear of the
// ranges that load_state() scans.
constexpr std::string_view kHeadKey = "mhead";
constexpr std::string_view kSafetyKey = "msafety";
constexpr std::string_view kFormatKey = "mformat";
constexpr std::string_view kFormat = "bnv-chain-store-1";

std::string be64(std::uint64_t value) {
    std::string out(8, '\0');
    // Filled from the last byte backwards, lowest byte first: 258 gives six zero bytes, then 0x01,
    // 0x02.
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
    return out;
}

std::optional<std::uint64_t> read_be64(std::string_view bytes) {
    // A value of any other length is damaged, and the callers report it as such.
    if (bytes.size() != 8) return std::nullopt;
    std::uint64_t value = 0;
    // The cast stops sign extension: where char is signed, a byte 0xff would otherwise be -1 and
    // set all the higher bits.
    for (char c : bytes) value = (value << 8) | static_cast<std::uint8_t>(c);
    return value;
}

std::string height_key(char prefix, std::uint64_t height) { return prefix + be64(height); }

// The key holds the raw digest bytes, not hex digits.
std::string digest_key(char prefix, const Bytes32& digest) {
    std::string key(1, prefix);
    key.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    return key;
}

std::string hash_key(const Bytes32& hash) { return digest_key('x', hash); }

// A slice only points at its text. A temporary may be passed straight into a call, since it lives
// until the full expression ends and a WriteBatch copies what it is given.
rocksdb::Slice slice(std::string_view text) { return {text.data(), text.size()}; }
rocksdb::Slice slice(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
ByteView view(const std::string& value) {
    return {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()};
}

std::string failure(std::string_view what, const rocksdb::Status& status) {
    return std::string(what) + ": " + status.ToString();
}

// The layout must stay what load_state() checks and copies unchanged into the LedgerState
// encoding: the balance, then the nonce.
Bytes account_value(const Account& account) {
    Writer w;
    w.u64(account.balance).u64(account.nonce);
    return std::move(w).take();
}

// As for accounts, load_state() reads these fields back in this order: the stake, then the key
// with its length.
Bytes validator_value(const ValidatorInfo& validator) {
    Writer w;
    w.u64(validator.stake).bytes(validator.public_key);
    return std::move(w).take();
}

// Puts the entries of `after` that are new or changed since `before`, and deletes
// those that are gone, under `prefix` + address.
template <typename Value, typename Encode>
void write_changes(rocksdb::WriteBatch& batch, char prefix,
                   const std::map<std::string, Value>& before,
                   const std::map<std::string, Value>& after, Encode encode) {
    // Both maps are sorted by address, so one pass over the two is enough. From {A, B, D} to {A, B
    // changed, C}: A writes nothing, B and C are put, and D is left for the last loop to delete.
    auto old = before.begin();
    for (const auto& [address, value] : after) {
        // Old addresses below the current one were passed over by the new map, so they are gone
        // from the state.
        while (old != before.end() && old->first < address) {
            batch.Delete(slice(prefix + old->first));
            ++old;
        }
        const bool same = old != before.end() && old->first == address && old->second == value;
        // The old entry must be stepped over even when its value changed. Left in place, it would
        // be below the next address, and its Delete would follow and undo the Put made here.
        if (old != before.end() && old->first == address) ++old;
        if (!same) batch.Put(slice(prefix + address), slice(encode(value)));
    }
    for (; old != before.end(); ++old) batch.Delete(slice(prefix + old->first));
}

// With sync set, a write returns only after the log has been flushed to disk, so what it stored
// survives a crash of the machine.
rocksdb::WriteOptions synced() {
    rocksdb::WriteOptions options;
    options.sync = true;
    return options;
}

}  // namespace

struct ChainStore::Impl {
    std::unique_ptr<rocksdb::DB> db;
    mutable std::mutex mutex;  // guards head and state; serialises commits
    // Nothing before the first block; otherwise it matches the head entry on disk, as
    // commit_block() sets it only after a successful write.
    std::optional<Head> head;
    LedgerState state;  // after the head; empty before the first block

    // The value of `key`: nothing when absent.
    std::expected<std::optional<std::string>, std::string> get(std::string_view key) const {
        std::string value;
        const rocksdb::Status status = db->Get(rocksdb::ReadOptions(), slice(key), &value);
        // An absent key is an answer, not an error: the outer value is present and the inner one
        // empty.
        if (status.IsNotFound()) return std::optional<std::string>();
        if (!status.ok()) return std::unexpected(failure("read", status));
        return std::optional<std::string>(std::move(value));
    }

    // Keeps three outcomes apart: an error for a failed read or undecodable bytes, an empty
    // optional for an absent key, and the decoded value. `what` names the record in a decoding
    // error.
    template <typename T, typename Decode>
    std::expected<std::optional<T>, std::string> get_decoded(std::string_view key,
                                                             std::string_view what,
                                                             Decode decode) const {
        auto value = get(key);
        if (!value) return std::unexpected(std::move(value.error()));
        if (!*value) return std::optional<T>();
        auto decoded = decode(view(**value));
        if (!decoded) return std::unexpected(std::string(what) + ": " + decoded.error());
        return std::optional<T>(std::move(*decoded));
    }

    std::expected<std::optional<Block>, std::string> block(std::uint64_t height) const {
        return get_decoded<Block>(height_key('b', height), "stored block",
                                  [](ByteView b) { return Block::decode(b); });
    }

    // Reads the head the database names and checks that its records agree.
    std::expected<void, std::string> recover() {
        auto head_value = get(kHeadKey);
        if (!head_value) return std::unexpected(std::move(head_value.error()));
        // A new store has no head yet, so the head stays unset and the state empty.
        if (!*head_value) return {};
        const auto height = read_be64(**head_value);
        if (!height) return std::unexpected("stored head: not a height");
        auto stored = block(*height);
        if (!stored) return std::unexpected(std::move(stored.error()));
        if (!*stored) return std::unexpected("stored head: its block is missing");
        const Block& head_block = **stored;
        // The block is stored under its height, but its own header must agree, or the next commit
        // would count on from a wrong height.
        if (head_block.header.height != *height)
            return std::unexpected("stored head: its block has another height");
        auto certificate = get_decoded<bft::QuorumCertificate>(
            height_key('c', *height), "stored certificate",
            [](ByteView b) { return bft::decode_certificate(b); });
        if (!certificate) return std::unexpected(std::move(certificate.error()));
        // The certificate is tied to the block by a hash computed from the block just read, not by
        // the height they share as key.
        if (!*certificate || (*certificate)->block_hash != head_block.hash())
            return std::unexpected("stored head: its certificate is missing or for another block");
        auto loaded = load_state();
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        // This check covers the state as a whole: an account entry lost or altered on disk can
        // still decode well, but gives another root.
        if (loaded->state_root() != head_block.header.state_root)
            return std::unexpected("stored state: its root is not the head's state root");
        // Set only after every check has passed, so a failed recovery leaves no half-filled head
        // or state.
        head = Head{*height, head_block.hash(), head_block.header};
        state = std::move(*loaded);
        return {};
    }

    // The state's entries, re-encoded as one LedgerState record for its decoder,
    // which checks addresses, order and sizes. Each value is checked to be exactly
    // one entry first, so no value can spill into the next.
    std::expected<LedgerState, std::string> load_state() const {
        // The order written here is part of the format: the version, then for accounts and after
        // them validators a 32-bit count and that many address and value pairs.
        Writer encoding;
        encoding.u8(kLedgerStateVersion);
        for (const char prefix : {'a', 'v'}) {
            std::vector<std::pair<std::string, Bytes>> entries;
            const std::string first(1, prefix);
            const std::unique_ptr<rocksdb::Iterator> it(db->NewIterator(rocksdb::ReadOptions()));
            // Seek goes to the first key at or after the bare prefix byte, and the loop ends at
            // the first key with another prefix. No entries at all simply gives a count of 0.
            for (it->Seek(slice(first)); it->Valid() && it->key().starts_with(slice(first));
                 it->Next()) {
                const rocksdb::Slice key = it->key();
                const rocksdb::Slice value = it->value();
                Reader r(
                    ByteView(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
                bool whole = r.u64("entry").has_value();
                // An account must be two 64-bit numbers, 16 bytes in all. A validator is one such
                // number and a key of at most kMaxPublicKeySize bytes. Bytes left over make
                // finish() fail.
                whole = whole && (prefix == 'a' ? r.u64("entry").has_value()
                                                : r.bytes(kMaxPublicKeySize, "entry").has_value());
                if (!whole || !r.finish()) return std::unexpected("stored state: a damaged entry");
                // Key and value are copied because the iterator's slices hold only until Next().
                // The prefix byte is cut off, leaving the address.
                entries.emplace_back(std::string(key.data() + 1, key.size() - 1),
                                     Bytes(value.data(), value.data() + value.size()));
            }
            // Valid() turns false on a read error as well as at the end. Without this check, a
            // failed scan would pass for a shorter state.
            if (!it->status().ok()) return std::unexpected(failure("read", it->status()));
            if (entries.size() > kMaxStateEntries)
                return std::unexpected("stored state: too many entries");
            encoding.u32(static_cast<std::uint32_t>(entries.size()));
            // The value goes in as it is stored, because its bytes already have the form of an
            // entry in the encoding.
            for (const auto& [address, value] : entries) encoding.text(address).fixed(value);
        }
        auto decoded = LedgerState::decode(encoding.data());
        if (!decoded) return std::unexpected("stored state: " + decoded.error());
        return decoded;
    }
};

// The constructor is handed an Impl that open() has already opened and recovered. The members
// below are defined here because unique_ptr needs the complete Impl to destroy it. A store that
// was moved from has no Impl and must not be used.
ChainStore::ChainStore(std::unique_ptr<Impl> impl) : m(std::move(impl)) {}
ChainStore::ChainStore(ChainStore&&) noexcept = default;
ChainStore& ChainStore::operator=(ChainStore&&) noexcept = default;
ChainStore::~ChainStore() = default;

std::expected<ChainStore, std::string> ChainStore::open(const std::filesystem::path& folder) {
    std::error_code error;
    // A folder that already exists is no error.
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected("cannot create the chain folder: " + error.message());
    rocksdb::Options options;
    options.create_if_missing = true;
    // A block's write is a few kilobytes: a small memory table, and so a small
    // log file, which RocksDB reserves on disk at its full size up front.
    options.write_buffer_size = std::size_t{4} << 20;
    rocksdb::DB* raw = nullptr;
    const rocksdb::Status status = rocksdb::DB::Open(options, folder.string(), &raw);
    if (!status.ok()) return std::unexpected(failure("cannot open the chain store", status));
    auto impl = std::make_unique<Impl>();
    // Owned from here on, so each early return below also closes the database.
    impl->db.reset(raw);

    auto format = impl->get(kFormatKey);
    if (!format) return std::unexpected(std::move(format.error()));
    // A store without a format entry is taken as new and marked at once, before any block is
    // written, so later opens can tell the format.
    if (!*format) {
        const rocksdb::Status written = impl->db->Put(synced(), slice(kFormatKey), slice(kFormat));
        if (!written.ok())
            return std::unexpected(failure("cannot write the store format", written));
    } else if (**format != kFormat) {
        // Refused before recover(), so records of another layout are never decoded by this code.
        return std::unexpected("the folder holds a chain store of another format");
    }
    if (auto recovered = impl->recover(); !recovered)
        return std::unexpected("chain store is inconsistent: " + recovered.error());
    return ChainStore(std::move(impl));
}

std::optional<Head> ChainStore::head() const {
    const std::lock_guard lock(m->mutex);
    // A copy, so the caller keeps a consistent head while later commits replace it.
    return m->head;
}

std::expected<void, std::string> ChainStore::commit_block(const Block& block,
                                                          const bft::QuorumCertificate& certificate,
                                                          const LedgerState& state) {
    // Held from the checks through the disk write to the update of head and state, so two callers
    // cannot both extend the same head. head() and state() wait meanwhile.
    const std::lock_guard lock(m->mutex);
    const BlockHeader& header = block.header;
    // The first block has height 1; after a head at 7 only 8 is accepted, so heights have no gaps
    // and a repeated commit is refused.
    const std::uint64_t expected_height = m->head ? m->head->height + 1 : 1;
    if (header.height != expected_height)
        return std::unexpected("block height is not the head's height + 1");
    // The first block has no stored parent, so its parent hash is not compared with anything.
    if (m->head && header.parent_hash != m->head->hash)
        return std::unexpected("block's parent is not the head");
    const Bytes32 hash = block.hash();
    // Height, hash and state root must all match. recover() later compares only the certificate's
    // block hash.
    if (certificate.height != header.height || certificate.block_hash != hash ||
        certificate.state_root != header.state_root)
        return std::unexpected("certificate is for another block");
    // Recomputed from the given state, since recover() makes the same comparison: a mismatch
    // stored here would keep the store from opening again.
    if (state.state_root() != header.state_root)
        return std::unexpected("state's root is not the block's state root");

    // RocksDB applies a batch as a whole or not at all. After a crash, the head, its block, the
    // certificate, the indexes and the state therefore all belong to the same height, as recover()
    // demands.
    rocksdb::WriteBatch batch;
    const Bytes block_bytes = block.encode();
    const Bytes certificate_bytes = bft::encode_certificate(certificate);
    const std::string height = be64(header.height);
    batch.Put(slice(height_key('b', header.height)), slice(block_bytes));
    batch.Put(slice(height_key('c', header.height)), slice(certificate_bytes));
    batch.Put(slice(hash_key(hash)), slice(height));
    // The key is the SHA3-256 of the transaction's body bytes for this chain id, so
    // transaction_height() finds a transaction only by that hash.
    for (const Transaction& tx : block.transactions)
        batch.Put(slice(digest_key('t', sha3_256(tx.body_bytes(header.chain_id)))), slice(height));
    // The differences are taken against the state in memory, which must equal the entries on disk;
    // otherwise changes would be missed. The first block starts from an empty state and so puts
    // every entry.
    write_changes(batch, 'a', m->state.accounts(), state.accounts(), account_value);
    write_changes(batch, 'v', m->state.validators(), state.validators(), validator_value);
    batch.Put(slice(kHeadKey), slice(height));
    const rocksdb::Status status = m->db->Write(synced(), &batch);
    // On failure the head and state in memory stay as they were.
    if (!status.ok()) return std::unexpected(failure("cannot write the block", status));
    // Updated only after the write succeeded, so readers never see a head that is not on disk.
    m->head = Head{header.height, hash, header};
    m->state = state;
    return {};
}

std::expected<std::optional<Block>, std::string> ChainStore::block(std::uint64_t height) const {
    // Takes no lock, as it reads the database, which allows concurrent use, and not the head or
    // state in memory.
    return m->block(height);
}

std::expected<std::optional<Block>, std::string> ChainStore::block_by_hash(
    const Bytes32& hash) const {
    // Two reads: the index gives the height, then the block is loaded by it. An unknown hash gives
    // nothing, not an error.
    auto value = m->get(hash_key(hash));
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return std::optional<Block>();
    const auto height = read_be64(**value);
    if (!height) return std::unexpected("stored hash index: not a height");
    auto found = m->block(*height);
    if (!found) return found;
    // The index is checked against the block itself. An entry that leads to no block, or to one
    // with another hash, is an error, so a caller never gets a block it did not ask for.
    if (!*found || (*found)->hash() != hash)
        return std::unexpected("stored hash index: names a height without that block");
    return found;
}

std::expected<std::optional<std::uint64_t>, std::string> ChainStore::transaction_height(
    const Bytes32& tx_hash) const {
    auto value = m->get(digest_key('t', tx_hash));
    if (!value) return std::unexpected(std::move(value.error()));
    // Nothing means that no stored block holds the transaction.
    if (!*value) return std::optional<std::uint64_t>();
    const auto height = read_be64(**value);
    if (!height) return std::unexpected("stored transaction index: not a height");
    return std::optional<std::uint64_t>(*height);
}

std::expected<std::optional<bft::QuorumCertificate>, std::string> ChainStore::certificate(
    std::uint64_t height) const {
    return m->get_decoded<bft::QuorumCertificate>(
        height_key('c', height), "stored certificate",
        [](ByteView b) { return bft::decode_certificate(b); });
}

std::optional<LedgerState> ChainStore::state() const {
    const std::lock_guard lock(m->mutex);
    // Before the first block the state in memory is empty, and the caller gets nothing instead of
    // an empty state.
    if (!m->head) return std::nullopt;
    return m->state;
}

std::expected<void, std::string> ChainStore::save_safety_record(const bft::SafetyRecord& record) {
    const Bytes bytes = bft::encode_safety_record(record);
    // There is one safety record, and each save replaces it. The synced write means that success
    // is reported only once the record is on disk. It is separate from the block batch and leaves
    // the head alone.
    const rocksdb::Status status = m->db->Put(synced(), slice(kSafetyKey), slice(bytes));
    if (!status.ok()) return std::unexpected(failure("cannot write the safety record", status));
    return {};
}

std::expected<std::optional<bft::SafetyRecord>, std::string> ChainStore::safety_record() const {
    // Gives nothing while no record has been saved, and an error for one that does not decode, so
    // damage is not mistaken for a first start.
    return m->get_decoded<bft::SafetyRecord>(kSafetyKey, "stored safety record", [](ByteView b) {
        return bft::decode_safety_record(b);
    });
}

}  // namespace bnv::store
