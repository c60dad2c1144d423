/*
 * Keeps a stateful signing tree in a file as its master seed, epoch and next leaf, and rebuilds
 * the tree from these for each operation. Signing and ratcheting hold the file's lock from the
 * read to the replacement and store the new state before they give anything back, so a leaf is not
 * offered twice. format_tree_state and parse_tree_state share one fixed order of lines. Creating a
 * tree and showing its status work without that lock.
 */
#include "cli/tree_state.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "bnv/random.hpp"
#include "cli/command_line.hpp"
#include "cli/files.hpp"
#include "cli/secret_text.hpp"

namespace bnv::cli {

namespace {

constexpr std::string_view kHeader = "bnv-tree-state 2";
// Still read, but not written: the next signature or ratchet stores the file under kHeader.
constexpr std::string_view kFirstHeader = "bnv-tree-state 1";  // no highest_epoch line

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Copies without a bounds check and moves `at` on; the caller must have sized `out` for every
// piece.
void append(Secret<>& out, std::size_t& at, std::string_view text) {
    const auto dst = out.mut();
    std::copy(text.begin(), text.end(), dst.begin() + static_cast<long>(at));
    at += text.size();
}

// Splits off the next line (without its line feed); false when there is none.
bool next_line(std::span<const std::uint8_t>& rest, std::span<const std::uint8_t>& line) {
    // Text without a closing line feed is not a line, so a file cut off inside its last line is
    // refused instead of being read short.
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '\n') {
            line = rest.first(i);
            rest = rest.subspan(i + 1);
            return true;
        }
    }
    return false;
}

std::uint64_t parse_number(std::string_view text, std::string_view key, const std::string& name) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars skips no spaces and reports overflow through ec; with the end test, the whole
    // text must be one number of at most 64 bits. "7 " and "+7" are refused, "007" reads as 7.
    if (text.empty() || text[0] == '-' || text[0] == '+' || ec != std::errc() ||
        end != text.data() + text.size())
        throw UsageError(name + ": tree state has a malformed " + std::string(key));
    return value;
}

AccountChainStatefulHashTree build_tree(const TreeState& state) {
    return AccountChainStatefulHashTree::create(state.master_seed.view(), state.epoch,
                                                state.next_leaf_index);
}

// Takes no lock, so the state may be out of date once returned. That suits showing it; signing
// must go through read_signable.
TreeState read_state(const std::string& name) {
    const Secret<> text = read_secret(name);
    return parse_tree_state(text.view(), name);
}

TreeState read_locked(const LockedStateFile& file, const std::string& name) {
    const Secret<> text = file.read();
    return parse_tree_state(text.view(), name);
}

// The state under the lock of `file`, which must not have fallen back to an
// epoch below the highest one it reached.
TreeState read_signable(const LockedStateFile& file, const std::string& name) {
    TreeState state = read_locked(file, name);
    // An epoch below the highest means the file was set back, for example epoch 3 with highest 5.
    // The leaf counter then says nothing about which leaves of epoch 3 were used, so signing
    // stops.
    if (state.epoch < state.highest_epoch)
        throw OperationError(name + ": epoch " + std::to_string(state.epoch) + " is below epoch " +
                             std::to_string(state.highest_epoch) +
                             ", which this tree has reached; its leaves may have signed "
                             "already (tree ratchet moves to a fresh epoch)");
    return state;
}

}  // namespace

Secret<> format_tree_state(const TreeState& state) {
    const std::string epoch = "epoch " + std::to_string(state.epoch) + "\n" + "highest_epoch " +
                              std::to_string(state.highest_epoch) + "\n";
    const std::string next = "next_leaf_index " + std::to_string(state.next_leaf_index) + "\n";
    constexpr std::string_view kSeedKey = "master_seed ";
    const Secret<> seed_hex = secret_hex(state.master_seed.view());
    // Must equal the sum of the appends below; `epoch` already holds two lines with their line
    // feeds, and the two ones are the line feeds after the header and the seed.
    Secret<> out(kHeader.size() + 1 + epoch.size() + next.size() + kSeedKey.size() +
                 seed_hex.size() + 1);
    std::size_t at = 0;
    append(out, at, kHeader);
    append(out, at, "\n");
    append(out, at, epoch);
    append(out, at, next);
    append(out, at, kSeedKey);
    append(out, at, as_text(seed_hex.view()));
    append(out, at, "\n");
    return out;
}

TreeState parse_tree_state(std::span<const std::uint8_t> text, const std::string& name) {
    const std::string bad = name + ": not a tree state file";
    std::span<const std::uint8_t> rest = text;
    std::span<const std::uint8_t> line;
    // Each call consumes one line, so the calls below must follow the order of the file. The error
    // quotes the expected key and not the line found, which could hold the seed.
    auto field = [&](std::string_view key) {
        if (!next_line(rest, line)) throw UsageError(bad);
        const std::string_view shown = as_text(line);
        // The character after the key must be a space, so "epochs 7" does not pass for "epoch".
        if (!shown.starts_with(key) || shown.size() <= key.size() || shown[key.size()] != ' ')
            throw UsageError(bad + " (expected the line '" + std::string(key) + " ...')");
        return line.subspan(key.size() + 1);
    };
    if (!next_line(rest, line)) throw UsageError(bad);
    const bool first_form = as_text(line) == kFirstHeader;
    if (!first_form && as_text(line) != kHeader) throw UsageError(bad);
    TreeState state;
    state.epoch = parse_number(as_text(field("epoch")), "epoch", name);
    // The first form has no record of a higher epoch, so its current epoch is taken as the
    // highest; no line is consumed for it.
    state.highest_epoch =
        first_form ? state.epoch
                   : parse_number(as_text(field("highest_epoch")), "highest_epoch", name);
    state.next_leaf_index =
        parse_number(as_text(field("next_leaf_index")), "next_leaf_index", name);
    // Also fails when the digit count is not exactly twice the size of the seed.
    if (!decode_secret_hex(field("master_seed"), state.master_seed.mut()))
        throw UsageError(name + ": tree state has a malformed master_seed");
    if (!rest.empty()) throw UsageError(bad + " (text after master_seed)");
    return state;
}

json::TreePublic create_tree_state(const std::string& name, std::uint64_t epoch) {
    TreeState state{epoch, epoch, 0, {}};
    if (auto drawn = random_bytes(state.master_seed.mut()); !drawn)
        throw OperationError("cannot draw a master seed: " + drawn.error());
    // The tree is built before the file is created, so a failure in building it leaves no file
    // behind.
    const json::TreePublic tree = json::public_parts(build_tree(state));
    const Secret<> text = format_tree_state(state);
    create_secret_file(name, text.view());
    return tree;
}

json::TreePublic read_tree_status(const std::string& name) {
    return json::public_parts(build_tree(read_state(name)));
}

StatefulSignature sign_with_state(const std::string& name, Digest32View digest) {
    const LockedStateFile file(name);
    const TreeState state = read_signable(file, name);
    // Leaf indices run from 0 to kTreeLeavesPerEpoch - 1. A counter equal to the capacity is the
    // normal state after the last leaf, and only a ratchet leads on from it.
    if (state.next_leaf_index >= kTreeLeavesPerEpoch)
        throw OperationError(std::string(kEpochCapacityExhaustedError));
    // Built from the state before the advance: with next_leaf_index 5 the tree starts at leaf 5,
    // while the file will say 6.
    AccountChainStatefulHashTree tree = build_tree(state);

    // The leaf is spent from here on, whether or not its signature ever leaves.
    TreeState advanced{state.epoch, state.epoch, state.next_leaf_index + 1,
                       state.master_seed.clone()};
    const Secret<> text = format_tree_state(advanced);
    // Has to come before sign_digest. If the replacement throws, no signature is made; if the
    // program stops right after it, one leaf is lost, whereas the other order could use a leaf
    // twice.
    file.replace(text.view());

    auto signature = tree.sign_digest(digest);
    if (!signature) throw OperationError(signature.error());
    return *std::move(signature);
}

json::TreePublic ratchet_state(const std::string& name) {
    const LockedStateFile file(name);
    // Uses read_locked and not read_signable, because a ratchet is the way out of a state whose
    // epoch was set back.
    const TreeState state = read_locked(file, name);
    // Past every epoch reached, also from a state whose epoch was set back.
    const std::uint64_t reached = std::max(state.epoch, state.highest_epoch);
    // Without this test reached + 1 would wrap to 0 and return to an epoch already used.
    if (reached == std::numeric_limits<std::uint64_t>::max())
        throw OperationError(name + ": the tree has reached its last epoch");
    // The seed stays, the epoch rises and the leaves start again at 0. Epoch 3 with highest 5 goes
    // to epoch 6, not 4.
    TreeState next{reached + 1, reached + 1, 0, state.master_seed.clone()};
    // Built before the file is replaced, so a failure here leaves the old state in place.
    const json::TreePublic tree = json::public_parts(build_tree(next));
    const Secret<> text = format_tree_state(next);
    file.replace(text.view());
    return tree;
}

}  // namespace bnv::cli
