// Batch verification of signature envelopes through the lane scheduler.

#include "crypto_agility/envelope_batch.hpp"

#include <algorithm>
#include <array>

#include "common/chain_step.hpp"
#include "common/chain_tags.hpp"
#include "crypto/keccak/lane_hashes.hpp"
#include "crypto/keccak/sha3.hpp"

namespace bnv::crypto_agility {

namespace {

constexpr std::size_t kMaxLanes = 8;  // the widest lane backend
constexpr std::size_t kSlots = 2 * kMaxLanes;

bool is_hash_chain_suite(QuantumSignatureSuite suite) noexcept {
    return suite == QuantumSignatureSuite::Winternitz || suite == QuantumSignatureSuite::Lms;
}

// Hands the scheduler the chains of the items in order, checks each round of
// items once all their chains have ended, and stops at the first failure.
class BatchFeed final : public crypto::ChainFeed {
public:
    BatchFeed(std::span<const EnvelopeItem> items, const StandardVerifiers& verifiers,
              std::size_t lanes) noexcept
        : m_items(items), m_verifiers(verifiers), m_round_size(lanes) {}

    bool next(crypto::LaneChain& chain) noexcept override {
        if (m_failure) return false;
        while (m_chain == kChainCount) {  // between items: begin the next one
            if (m_begun == m_items.size()) return false;
            if (round_of(m_begun) >= m_checked_rounds + 2) return false;  // one round ahead at most
            begin(m_begun++);
            if (m_failure) return false;
        }
        const std::size_t item = m_begun - 1;
        Slot& slot = slot_of(item);
        const std::size_t i = m_order[m_chain++];
        chain = {slot.ends[i].data(), m_digits[i], crypto::kChainSteps - m_digits[i], item, {}};
        return true;
    }

    void finished(const crypto::LaneChain& chain) noexcept override {
        if (--slot_of(chain.id).chains_left == 0) check_rounds(false);
    }

    // After the run: every item whose chains have all ended is checked, the last
    // rounds too (which may not have been begun in full).
    std::optional<std::size_t> result() noexcept {
        check_rounds(true);
        return m_failure;
    }
    [[nodiscard]] std::size_t begun() const noexcept { return m_begun; }

private:
    struct Slot {
        std::array<Bytes32, kChainCount> ends;
        std::size_t chains_left = 0;  // chains not yet ended; 0 once complete
        bool chained = false;         // checked by its chains (else already checked)
    };

    std::size_t round_of(std::size_t item) const noexcept { return item / m_round_size; }
    Slot& slot_of(std::size_t item) noexcept { return m_slots[item % (2 * m_round_size)]; }

    void fail(std::size_t item) noexcept {
        if (!m_failure || item < *m_failure) m_failure = item;
    }

    // Starts item k: a hash-chain envelope of the right sizes queues its chains;
    // any other envelope is verified at once.
    void begin(std::size_t k) noexcept {
        const EnvelopeItem& item = m_items[k];
        const AgileSignatureEnvelope& envelope = *item.envelope;
        Slot& slot = slot_of(k);
        slot.chained = is_hash_chain_suite(envelope.suite) && envelope.public_key.size() == 32 &&
                       envelope.signature.size() == kQuantumSignatureSize;
        slot.chains_left = 0;
        if (!slot.chained) {
            if (!verify_envelope(envelope, item.message, m_verifiers)) fail(k);
            check_rounds(false);
            return;
        }
        const Bytes32 digest = crypto::sha3_256({item.message});
        m_digits = to_base_w(digest);
        for (std::size_t i = 0; i < kChainCount; ++i)
            std::copy_n(envelope.signature.begin() + static_cast<std::ptrdiff_t>(32 * i), 32,
                        slot.ends[i].begin());
        // Longest chains first (smallest digit), so that the lanes finish together:
        // a counting sort by digit.
        std::array<std::uint8_t, 17> first{};
        for (const std::uint64_t digit : m_digits) ++first[digit + 1];
        for (std::size_t d = 1; d < first.size(); ++d) first[d] += first[d - 1];
        for (std::size_t i = 0; i < kChainCount; ++i)
            m_order[first[m_digits[i]]++] = static_cast<std::uint8_t>(i);
        slot.chains_left = kChainCount;
        m_chain = 0;
    }

    // Checks the rounds from the first unchecked one on, in order, for as long as
    // they are complete; `draining` also takes rounds that will never fill.
    void check_rounds(bool draining) noexcept {
        for (;;) {
            const std::size_t first = m_checked_rounds * m_round_size;
            if (first >= m_begun) return;
            const std::size_t end = std::min(first + m_round_size, m_items.size());
            const bool whole = m_begun >= end && (m_chain == kChainCount || m_begun > end);
            if (!whole && !draining) return;
            std::array<const std::uint8_t*, kMaxLanes> inputs;
            std::array<std::size_t, kMaxLanes> which;
            std::size_t count = 0;
            const std::size_t last = std::min(end, m_begun);
            for (std::size_t k = first; k < last; ++k) {
                Slot& slot = slot_of(k);
                if (!slot.chained) continue;
                if (slot.chains_left != 0) {
                    if (!draining) return;  // chains still running: wait for them
                    continue;               // never fed in full: past a failure
                }
                inputs[count] = slot.ends[0].data();
                which[count++] = k;
            }
            std::array<Bytes32, kMaxLanes> keys;
            std::array<std::uint8_t*, kMaxLanes> outputs;
            for (std::size_t j = 0; j < count; ++j) outputs[j] = keys[j].data();
            crypto::sha3_256_many(std::span(inputs).first(count), sizeof(Slot::ends),
                                  std::span(outputs).first(count));
            for (std::size_t j = 0; j < count; ++j) {
                const ByteView expected = m_items[which[j]].envelope->public_key;
                if (!std::equal(keys[j].begin(), keys[j].end(), expected.begin())) fail(which[j]);
            }
            ++m_checked_rounds;
            if (draining && last < end) return;
        }
    }

    std::span<const EnvelopeItem> m_items;
    const StandardVerifiers& m_verifiers;
    std::size_t m_round_size;
    std::array<Slot, kSlots> m_slots;
    std::size_t m_begun = 0;            // items begun
    std::size_t m_checked_rounds = 0;   // leading rounds whose items are all checked
    std::size_t m_chain = kChainCount;  // next chain of the item being fed
    DigitList m_digits{};               // of the item being fed
    std::array<std::uint8_t, kChainCount> m_order{};
    std::optional<std::size_t> m_failure;
};

}  // namespace

BatchVerdict verify_envelopes(std::span<const EnvelopeItem> items,
                              const StandardVerifiers& verifiers) noexcept {
    BatchFeed feed(items, verifiers, crypto::lane_width());
    crypto::walk_chains(chain_tags::kAccount, feed);
    BatchVerdict verdict;
    verdict.first_failure = feed.result();
    verdict.begun = feed.begun();
    return verdict;
}

}  // namespace bnv::crypto_agility
