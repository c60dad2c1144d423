// The chain store on RocksDB. Keys are one prefix byte then a fixed-size key:
//   'b' BE64 height -> Block::encode
//   'c' BE64 height -> encode_certificate
//   'x' block hash  -> BE64 height
//   'm' name        -> the head height ("head"), the state after the head
//                      ("state"), the safety record ("safety"), the format ("format")
// Big-endian heights keep the blocks in height order in RocksDB's key order.
#include "store/chain_store.hpp"

#include <rocksdb/db.h>
#include <rocksdb/options.h>
#include <rocksdb/write_batch.h>

#include <mutex>
#include <system_error>
#include <utility>

namespace bnv::store {

namespace {

constexpr std::string_view kHeadKey = "mhead";
constexpr std::string_view kStateKey = "mstate";
constexpr std::string_view kSafetyKey = "msafety";
constexpr std::string_view kFormatKey = "mformat";
constexpr std::string_view kFormat = "bnv-chain-store-1";

std::string be64(std::uint64_t value) {
    std::string out(8, '\0');
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
    return out;
}

std::optional<std::uint64_t> read_be64(std::string_view bytes) {
    if (bytes.size() != 8) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : bytes) value = (value << 8) | static_cast<std::uint8_t>(c);
    return value;
}

std::string height_key(char prefix, std::uint64_t height) { return prefix + be64(height); }

std::string hash_key(const Bytes32& hash) {
    std::string key(1, 'x');
    key.append(reinterpret_cast<const char*>(hash.data()), hash.size());
    return key;
}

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

rocksdb::WriteOptions synced() {
    rocksdb::WriteOptions options;
    options.sync = true;
    return options;
}

}  // namespace

struct ChainStore::Impl {
    std::unique_ptr<rocksdb::DB> db;
    mutable std::mutex mutex;  // guards head; serialises commits
    std::optional<Head> head;

    // The value of `key`: nothing when absent.
    std::expected<std::optional<std::string>, std::string> get(std::string_view key) const {
        std::string value;
        const rocksdb::Status status = db->Get(rocksdb::ReadOptions(), slice(key), &value);
        if (status.IsNotFound()) return std::optional<std::string>();
        if (!status.ok()) return std::unexpected(failure("read", status));
        return std::optional<std::string>(std::move(value));
    }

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
        if (!*head_value) return {};
        const auto height = read_be64(**head_value);
        if (!height) return std::unexpected("stored head: not a height");
        auto stored = block(*height);
        if (!stored) return std::unexpected(std::move(stored.error()));
        if (!*stored) return std::unexpected("stored head: its block is missing");
        const Block& head_block = **stored;
        if (head_block.header.height != *height)
            return std::unexpected("stored head: its block has another height");
        auto certificate = get_decoded<bft::QuorumCertificate>(
            height_key('c', *height), "stored certificate",
            [](ByteView b) { return bft::decode_certificate(b); });
        if (!certificate) return std::unexpected(std::move(certificate.error()));
        if (!*certificate || (*certificate)->block_hash != head_block.hash())
            return std::unexpected("stored head: its certificate is missing or for another block");
        auto state = get_decoded<LedgerState>(kStateKey, "stored state",
                                              [](ByteView b) { return LedgerState::decode(b); });
        if (!state) return std::unexpected(std::move(state.error()));
        if (!*state || (*state)->state_root() != head_block.header.state_root)
            return std::unexpected("stored state: missing or not the head's state root");
        head = Head{*height, head_block.hash(), head_block.header};
        return {};
    }
};

ChainStore::ChainStore(std::unique_ptr<Impl> impl) : m(std::move(impl)) {}
ChainStore::ChainStore(ChainStore&&) noexcept = default;
ChainStore& ChainStore::operator=(ChainStore&&) noexcept = default;
ChainStore::~ChainStore() = default;

std::expected<ChainStore, std::string> ChainStore::open(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected("cannot create the chain folder: " + error.message());
    rocksdb::Options options;
    options.create_if_missing = true;
    rocksdb::DB* raw = nullptr;
    const rocksdb::Status status = rocksdb::DB::Open(options, folder.string(), &raw);
    if (!status.ok()) return std::unexpected(failure("cannot open the chain store", status));
    auto impl = std::make_unique<Impl>();
    impl->db.reset(raw);

    auto format = impl->get(kFormatKey);
    if (!format) return std::unexpected(std::move(format.error()));
    if (!*format) {
        const rocksdb::Status written = impl->db->Put(synced(), slice(kFormatKey), slice(kFormat));
        if (!written.ok())
            return std::unexpected(failure("cannot write the store format", written));
    } else if (**format != kFormat) {
        return std::unexpected("the folder holds a chain store of another format");
    }
    if (auto recovered = impl->recover(); !recovered)
        return std::unexpected("chain store is inconsistent: " + recovered.error());
    return ChainStore(std::move(impl));
}

std::optional<Head> ChainStore::head() const {
    const std::lock_guard lock(m->mutex);
    return m->head;
}

std::expected<void, std::string> ChainStore::commit_block(const Block& block,
                                                          const bft::QuorumCertificate& certificate,
                                                          const LedgerState& state) {
    const std::lock_guard lock(m->mutex);
    const BlockHeader& header = block.header;
    const std::uint64_t expected_height = m->head ? m->head->height + 1 : 1;
    if (header.height != expected_height)
        return std::unexpected("block height is not the head's height + 1");
    if (m->head && header.parent_hash != m->head->hash)
        return std::unexpected("block's parent is not the head");
    const Bytes32 hash = block.hash();
    if (certificate.height != header.height || certificate.block_hash != hash ||
        certificate.state_root != header.state_root)
        return std::unexpected("certificate is for another block");
    if (state.state_root() != header.state_root)
        return std::unexpected("state's root is not the block's state root");

    rocksdb::WriteBatch batch;
    const Bytes block_bytes = block.encode();
    const Bytes certificate_bytes = bft::encode_certificate(certificate);
    const Bytes state_bytes = state.encode();
    const std::string height = be64(header.height);
    batch.Put(slice(height_key('b', header.height)), slice(block_bytes));
    batch.Put(slice(height_key('c', header.height)), slice(certificate_bytes));
    batch.Put(slice(hash_key(hash)), slice(height));
    batch.Put(slice(kStateKey), slice(state_bytes));
    batch.Put(slice(kHeadKey), slice(height));
    const rocksdb::Status status = m->db->Write(synced(), &batch);
    if (!status.ok()) return std::unexpected(failure("cannot write the block", status));
    m->head = Head{header.height, hash, header};
    return {};
}

std::expected<std::optional<Block>, std::string> ChainStore::block(std::uint64_t height) const {
    return m->block(height);
}

std::expected<std::optional<Block>, std::string> ChainStore::block_by_hash(
    const Bytes32& hash) const {
    auto value = m->get(hash_key(hash));
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return std::optional<Block>();
    const auto height = read_be64(**value);
    if (!height) return std::unexpected("stored hash index: not a height");
    auto found = m->block(*height);
    if (!found) return found;
    if (!*found || (*found)->hash() != hash)
        return std::unexpected("stored hash index: names a height without that block");
    return found;
}

std::expected<std::optional<bft::QuorumCertificate>, std::string> ChainStore::certificate(
    std::uint64_t height) const {
    return m->get_decoded<bft::QuorumCertificate>(
        height_key('c', height), "stored certificate",
        [](ByteView b) { return bft::decode_certificate(b); });
}

std::expected<std::optional<LedgerState>, std::string> ChainStore::state() const {
    return m->get_decoded<LedgerState>(kStateKey, "stored state",
                                       [](ByteView b) { return LedgerState::decode(b); });
}

std::expected<void, std::string> ChainStore::save_safety_record(const bft::SafetyRecord& record) {
    const Bytes bytes = bft::encode_safety_record(record);
    const rocksdb::Status status = m->db->Put(synced(), slice(kSafetyKey), slice(bytes));
    if (!status.ok()) return std::unexpected(failure("cannot write the safety record", status));
    return {};
}

std::expected<std::optional<bft::SafetyRecord>, std::string> ChainStore::safety_record() const {
    return m->get_decoded<bft::SafetyRecord>(kSafetyKey, "stored safety record", [](ByteView b) {
        return bft::decode_safety_record(b);
    });
}

}  // namespace bnv::store
