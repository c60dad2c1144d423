// SHA-256 and SHA-512 on many messages at once: every backend this processor
// runs must give, message by message, the digests of the published vectors and
// what the one-stream compression gives; the SLH-DSA chain job must give what F
// applied step by step gives.

#include "crypto/sha2/sha2_lanes.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "crypto/sha2/sha2_lane_kernels.hpp"
#include "crypto/slh_dsa/lane_jobs.hpp"
#include "support/vector_file.hpp"

namespace bnv::crypto {
namespace {

using slh_dsa::sha256_slh_chains;

// The list holds Backend::Portable even where the processor has no extensions, so each loop over
// it runs at least once.
std::vector<Backend> available_backends() { return sha2_kernels().backends(); }

// FIPS 180-4 padding: the message, 0x80, zeros, and the bit length in the last
// 8 (SHA-256) or 16 (SHA-512) bytes of a whole number of blocks.
std::vector<std::uint8_t> padded(std::vector<std::uint8_t> msg, std::size_t block,
                                 std::size_t length_field) {
    // Taken before the padding grows msg, because the length field counts message bits only. A
    // 3-byte message gives 24.
    const std::uint64_t bits = std::uint64_t{msg.size()} * 8;
    // The 0x80 byte goes in even when it leaves no room for the length field. With 64-byte blocks,
    // 55 bytes become 56 and need no zeros, while 56 bytes become 57 and are filled up to 120,
    // giving two blocks.
    msg.push_back(0x80);
    while (msg.size() % block != block - length_field) msg.push_back(0);
    // Big-endian, with the last byte at shift 0. A 16-byte field gets eight leading zeros, since
    // bits has only 64 bits and a shift by 64 or more would be undefined.
    for (std::size_t i = 0; i < length_field; ++i)
        msg.push_back(i < length_field - 8
                          ? 0
                          : static_cast<std::uint8_t>(bits >> (8 * (length_field - 1 - i))));
    return msg;
}

// The vectors' messages of one padded length side by side, as many as there are,
// with a copy of the last one after them so that some lanes repeat.
TEST(Sha2Lanes, KnownAnswersOnEveryBackend) {
    const auto records = test::load_vectors("sha2.txt", {"msg", "md"});
    for (const Backend backend : available_backends()) {
        SCOPED_TRACE(backend_name(backend));
        // The many-message functions take no backend argument and run on the family's table in
        // use, so the choice has to stay in scope through the calls below.
        const UseBackend use(sha2_kernels(), backend);
        std::size_t checked = 0;
        for (const auto& rec : records) {
            SCOPED_TRACE(rec.where());
            const bool wide = rec.section == "SHA-512";
            const std::size_t block = wide ? 128 : 64;
            const auto msg = padded(rec.bytes("msg"), block, wide ? 16 : 8);
            const auto md = rec.bytes("md");
            const std::size_t blocks = msg.size() / block;
            std::vector<std::uint8_t> in;
            // Messages lie back to back, each blocks * block bytes long. Three equal ones must
            // give three equal digests, so a lane that mixes in another's state or writes to the
            // wrong place shows up.
            for (int copy = 0; copy < 3; ++copy) in.insert(in.end(), msg.begin(), msg.end());
            std::vector<std::uint8_t> out(3 * md.size());
            if (wide)
                sha512_blocks_many(kSha512Initial, in.data(), blocks, 3, out.data(), md.size());
            else
                sha256_blocks_many(kSha256Initial, in.data(), blocks, 3, out.data(), md.size());
            for (int copy = 0; copy < 3; ++copy)
                EXPECT_TRUE(
                    std::equal(md.begin(), md.end(),
                               out.begin() + copy * static_cast<std::ptrdiff_t>(md.size())));
            ++checked;
        }
        // Guards against a vector file that yields few or no records, with which the loop would
        // pass without testing much.
        EXPECT_GT(checked, 100u);
    }
}

// Random chaining values and blocks, counts on both sides of the lane widths.
TEST(Sha2Lanes, ManyMessagesMatchTheOneStreamCompression) {
    std::mt19937_64 rng(3);
    for (const std::size_t count : {1u, 7u, 16u, 17u, 40u}) {
        Sha256State from256;
        Sha512State from512;
        for (auto& w : from256) w = static_cast<std::uint32_t>(rng());
        for (auto& w : from512) w = rng();
        // Gives 2 blocks for counts 1, 7, 16 and 40, and 3 for 17, so chaining from one block to
        // the next is exercised at every count.
        const std::size_t blocks = 1 + count % 3;
        // Sized for SHA-512's 128-byte blocks. The SHA-256 calls read the first half of the same
        // bytes, with messages blocks * 64 apart.
        std::vector<std::uint8_t> in(count * blocks * 128);
        for (auto& b : in) b = static_cast<std::uint8_t>(rng());
        for (const Backend backend : available_backends()) {
            SCOPED_TRACE(testing::Message() << backend_name(backend) << " count " << count);
            const UseBackend use(sha2_kernels(), backend);
            std::vector<std::uint8_t> out256(count * 32), out512(count * 64);
            sha256_blocks_many(from256, in.data(), blocks, count, out256.data(), 32);
            sha512_blocks_many(from512, in.data(), blocks, count, out512.data(), 64);
            for (std::size_t k = 0; k < count; ++k) {
                // Compression updates the state in place, so every message starts from its own
                // copy of the shared chaining value.
                Sha256State s256 = from256;
                // The portable table is named directly, so the reference doesn't change with the
                // backend that UseBackend has selected.
                sha2_kernels()
                    .table(Backend::Portable)
                    .sha256_compress(s256, in.data() + k * blocks * 64, blocks);
                std::array<std::uint8_t, 32> d256;
                store_be_words(s256, d256);
                EXPECT_TRUE(std::equal(d256.begin(), d256.end(),
                                       out256.begin() + static_cast<std::ptrdiff_t>(k * 32)));
                Sha512State s512 = from512;
                sha512_compress(s512, in.data() + k * blocks * 128, blocks);
                std::array<std::uint8_t, 64> d512;
                store_be_words(s512, d512);
                EXPECT_TRUE(std::equal(d512.begin(), d512.end(),
                                       out512.begin() + static_cast<std::ptrdiff_t>(k * 64)));
            }
        }
    }
}

// WOTS+ chains of the SLH-DSA SHA2 sets against F written out: one compression
// of ADRSc || x with SHA-256's padding from the seeded chaining value.
TEST(Sha2Lanes, SlhChainsMatchFStepByStep) {
    std::mt19937_64 rng(9);
    Sha256State seeded;
    for (auto& w : seeded) w = static_cast<std::uint32_t>(rng());
    std::array<std::uint8_t, 10> head;
    for (auto& b : head) b = static_cast<std::uint8_t>(rng());
    for (const std::size_t n : {16u, 24u, 32u}) {
        // 21 is not a multiple of 4, 8 or 16, so groups of those sizes can't divide the chains
        // evenly.
        const std::size_t chains = 21;
        std::vector<std::uint8_t> values(chains * n);
        for (auto& b : values) b = static_cast<std::uint8_t>(rng());
        std::vector<std::uint64_t> starts(chains), steps(chains);
        std::vector<std::uint32_t> key_pairs(chains), addresses(chains);
        for (std::size_t c = 0; c < chains; ++c) {
            starts[c] = rng() % 10;
            // Lengths from 0 to 6 make chains end at different times. A chain of zero steps must
            // leave its value as it was.
            steps[c] = rng() % 7;
            key_pairs[c] = static_cast<std::uint32_t>(rng());
            addresses[c] = static_cast<std::uint32_t>(rng() % 67);
        }
        std::vector<std::uint8_t> expected = values;
        for (std::size_t c = 0; c < chains; ++c) {
            for (std::uint64_t t = 0; t < steps[c]; ++t) {
                // Zeroed first, because bytes 18 to 20 and the gap between the 0x80 and the length
                // are never written.
                std::array<std::uint8_t, 64> block{};
                std::copy(head.begin(), head.end(), block.begin());
                for (std::size_t i = 0; i < 4; ++i) {
                    block[10 + i] =
                        static_cast<std::uint8_t>(key_pairs[c] >> (24 - 8 * static_cast<int>(i)));
                    block[14 + i] =
                        static_cast<std::uint8_t>(addresses[c] >> (24 - 8 * static_cast<int>(i)));
                }
                // One byte is enough for the step's position: the highest start is 9 and the last
                // step adds 5, giving 14.
                block[21] = static_cast<std::uint8_t>(starts[c] + t);
                std::copy_n(expected.begin() + static_cast<std::ptrdiff_t>(c * n), n,
                            block.begin() + 22);
                block[22 + n] = 0x80;
                // The 64 counts a block already absorbed into the seeded state. For n = 16 this is
                // 102 * 8 = 816, or 0x0330, so bytes 62 and 63 become 0x03 and 0x30. Even n = 32
                // puts the 0x80 at byte 54, clear of the length.
                const std::uint64_t bits = (64 + 22 + n) * 8;
                block[62] = static_cast<std::uint8_t>(bits >> 8);
                block[63] = static_cast<std::uint8_t>(bits);
                Sha256State s = seeded;
                sha2_kernels().table(Backend::Portable).sha256_compress(s, block.data(), 1);
                // The span is n bytes long, so for n = 16 or 24 only the leading part of the
                // digest is kept. It overwrites the chain's value and is the input of the next
                // step.
                store_be_words(s, std::span(expected).subspan(c * n, n));
            }
        }
        // Hands out the chains in index order, one per call of next(). It holds references and
        // gives out pointers into the values, so the vectors must outlive it and must not be
        // resized during a run.
        class Feed final : public ChainFeed {
        public:
            Feed(std::vector<std::uint8_t>& v, std::size_t n, const std::vector<std::uint64_t>& a,
                 const std::vector<std::uint64_t>& s, const std::vector<std::uint32_t>& k,
                 const std::vector<std::uint32_t>& c)
                : m_v(v), m_n(n), m_start(a), m_steps(s), m_key(k), m_chain(c) {}
            bool next(LaneChain& chain) noexcept override {
                if (m_next == m_start.size()) return false;
                const std::size_t c = m_next++;
                // The value is passed by address and advanced in place. Its length isn't part of
                // the chain, so the n given to sha256_slh_chains must equal m_n.
                chain = {m_v.data() + c * m_n, m_start[c], m_steps[c], c, {m_key[c], m_chain[c]}};
                return true;
            }
            // Nothing to collect: the results are already in the vector the feed refers to.
            void finished(const LaneChain&) noexcept override {}

        private:
            std::vector<std::uint8_t>& m_v;
            std::size_t m_n;
            const std::vector<std::uint64_t>& m_start;
            const std::vector<std::uint64_t>& m_steps;
            const std::vector<std::uint32_t>& m_key;
            const std::vector<std::uint32_t>& m_chain;
            // Never reset, so a feed serves a single run and each backend gets a new one.
            std::size_t m_next = 0;
        };
        for (const Backend backend : available_backends()) {
            SCOPED_TRACE(testing::Message() << backend_name(backend) << " n " << n);
            const UseBackend use(sha2_kernels(), backend);
            // A fresh copy for each backend, since the run overwrites its input.
            std::vector<std::uint8_t> walked = values;
            Feed feed(walked, n, starts, steps, key_pairs, addresses);
            sha256_slh_chains(seeded, head, n, feed);
            // Comparing the whole buffer also catches a write that spills into a neighbouring
            // chain's value.
            EXPECT_EQ(walked, expected);
        }
    }
}

}  // namespace
}  // namespace bnv::crypto
