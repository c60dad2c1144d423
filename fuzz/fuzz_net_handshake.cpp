// The peer handshake fed outside bytes. A responder given any hello (or any KEM
// key beside an allowed identity) and then any finish, and an initiator given
// any reply (or any ciphertext and signature beside the dialed identity), never
// complete: no signature over a fresh transcript can be guessed. An honest
// exchange with bytes of its messages changed completes exactly when nothing
// changed, and then both sides hold matching keys.

#include <algorithm>

#include "cases.hpp"
#include "net/handshake.hpp"

namespace {

struct NetHandshakeCase {
    std::uint8_t mode = 0;
    bnv::Bytes first;
    bnv::Bytes second;
    bnv::fuzz::Rest changes;  // for an honest exchange: (message, offset lo, hi, xor) each

    template <typename Io>
    void fields(Io& io) {
        io(mode);
        io(first);
        io(second);
        io(changes);
    }
};

constexpr std::string_view kChain = "bnv-fuzz";

const bnv::MlDsaSecretKey& identity(std::uint8_t i) {
    static const auto keys = [] {
        std::vector<bnv::MlDsaSecretKey> out;
        for (std::uint8_t k = 1; k <= 2; ++k) {
            std::array<std::uint8_t, 32> seed{};
            seed[0] = k;
            out.push_back(std::move(
                *bnv::MlDsaSecretKey::generate_with_randomness(bnv::net::kIdentitySet, seed)));
        }
        return out;
    }();
    return keys[i];
}

// `bytes` repeated to `size` bytes (zeros when empty), so that short inputs reach
// the checks behind a message's fixed sizes.
bnv::Bytes stretch(const bnv::Bytes& bytes, std::size_t size) {
    bnv::Bytes out(size);
    for (std::size_t i = 0; i < size && !bytes.empty(); ++i) out[i] = bytes[i % bytes.size()];
    return out;
}

bnv::Bytes concat(std::initializer_list<bnv::ByteView> parts) {
    bnv::Bytes out;
    for (const auto part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

void responder_fed(const NetHandshakeCase& c, const bnv::net::PeerSet& allowed) {
    using namespace bnv;
    auto responder = net::Handshake::responder(kChain, identity(1), allowed);
    FUZZ_CHECK(responder.has_value());
    const std::uint8_t tag = net::kHelloTag;
    const bool raw = c.mode / 3 % 2 != 0;
    const Bytes hello = raw ? c.first
                            : concat({ByteView(&tag, 1), stretch(c.first, net::kKemKeySize),
                                      identity(0).public_key()});
    const auto reply = responder->receive(hello);
    if (!reply) {
        FUZZ_CHECK(responder->failed());
        return;
    }
    FUZZ_CHECK(reply->size() == net::kReplySize);
    const auto done = responder->receive(c.second);
    FUZZ_CHECK(!done.has_value() && !responder->complete());
}

void initiator_fed(const NetHandshakeCase& c) {
    using namespace bnv;
    auto initiator = net::Handshake::initiator(kChain, identity(0), identity(1).public_key());
    FUZZ_CHECK(initiator.has_value());
    FUZZ_CHECK(initiator->start().has_value());
    const std::uint8_t tag = net::kReplyTag;
    const bool raw = c.mode / 3 % 2 != 0;
    const Bytes reply =
        raw ? c.first
            : concat({ByteView(&tag, 1), stretch(c.first, net::kKemCiphertextSize),
                      identity(1).public_key(), stretch(c.second, net::kIdentitySignatureSize)});
    const auto finish = initiator->receive(reply);
    FUZZ_CHECK(!finish.has_value() && initiator->failed());
}

void honest_exchange_changed(const NetHandshakeCase& c, const bnv::net::PeerSet& allowed) {
    using namespace bnv;
    auto initiator = net::Handshake::initiator(kChain, identity(0), identity(1).public_key());
    auto responder = net::Handshake::responder(kChain, identity(1), allowed);
    FUZZ_CHECK(initiator.has_value() && responder.has_value());
    bool changed = false;
    const auto apply = [&](int index, Bytes& message) {
        const Bytes sent = message;
        const Bytes& ops = c.changes.bytes;
        for (std::size_t i = 0; i + 4 <= ops.size(); i += 4) {
            if (ops[i] % 3 != index) continue;
            const std::size_t offset = (ops[i + 1] | std::size_t{ops[i + 2]} << 8) % message.size();
            message[offset] ^= ops[i + 3];
        }
        changed = changed || message != sent;
    };
    auto hello = initiator->start();
    FUZZ_CHECK(hello.has_value());
    apply(0, *hello);
    auto reply = responder->receive(*hello);
    if (!reply) {
        FUZZ_CHECK(changed);
        return;
    }
    apply(1, *reply);
    auto finish = initiator->receive(*reply);
    if (!finish) {
        FUZZ_CHECK(changed);
        return;
    }
    apply(2, *finish);
    const auto last = responder->receive(*finish);
    if (!last) {
        FUZZ_CHECK(changed);
        return;
    }
    FUZZ_CHECK(!changed);
    auto mine = initiator->take_result();
    auto theirs = responder->take_result();
    FUZZ_CHECK(mine.has_value() && theirs.has_value());
    FUZZ_CHECK(mine->keys.send == theirs->keys.receive && mine->keys.receive == theirs->keys.send);
    FUZZ_CHECK(mine->transcript_hash == theirs->transcript_hash);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto c = bnv::fuzz::read_case<NetHandshakeCase>(data, size);
    static const auto allowed = [] {
        bnv::net::PeerSet set;
        set.add(identity(0).public_key());
        return set;
    }();
    switch (c.mode % 3) {
        case 0:
            responder_fed(c, allowed);
            break;
        case 1:
            initiator_fed(c);
            break;
        default:
            honest_exchange_changed(c, allowed);
            break;
    }
    return 0;
}
