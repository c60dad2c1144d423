// An account's stateful signer across a restart. Each leaf of the tree may sign
// once: the advanced counter is stored before a signature leaves the process, so
// a restarted signer never uses a leaf again. A crash between signing and storing
// loses only a signature that nobody has seen, and its leaf is then used for the
// next one.
//
// Usage: example_account_tree [state-folder]   (default: a fresh temporary folder)

#include <bnv/lib.hpp>
#include <bnv/stateful_hash_tree.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

struct SignerState {
    std::uint64_t epoch = 0;
    std::uint64_t next_leaf = 0;
};

std::optional<SignerState> load(const fs::path& file) {
    std::ifstream in(file);
    SignerState state;
    if (!(in >> state.epoch >> state.next_leaf)) return std::nullopt;
    return state;
}

// Writes a new file and renames it over the old one, so the stored counter is
// either the old or the new value, never a torn one.
bool store(const fs::path& file, const SignerState& state) {
    const fs::path temporary = file.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << state.epoch << ' ' << state.next_leaf << '\n';
        out.flush();
        if (!out) return false;
    }
    std::error_code error;
    fs::rename(temporary, file, error);
    return !error;
}

// Signs `digest` with the tree for the stored state and stores the advanced
// counter; only then is the signature handed out. A full epoch moves on to the
// next epoch's tree.
std::optional<bnv::StatefulSignature> sign_once(std::span<const std::uint8_t, 64> master_seed,
                                                const fs::path& state_file,
                                                bnv::Digest32View digest, std::string& root) {
    SignerState state = load(state_file).value_or(SignerState{});
    if (state.next_leaf >= bnv::kTreeLeavesPerEpoch) state = {state.epoch + 1, 0};
    auto tree =
        bnv::AccountChainStatefulHashTree::create(master_seed, state.epoch, state.next_leaf);
    auto signature = tree.sign_digest(digest);
    if (!signature) {
        std::fprintf(stderr, "%s\n", signature.error().c_str());
        return std::nullopt;
    }
    if (!store(state_file, {tree.epoch(), tree.next_leaf_index()})) {
        std::fprintf(stderr, "cannot store the signer's counter; the signature is withheld\n");
        return std::nullopt;
    }
    root = bnv::to_hex(tree.root());
    return std::move(*signature);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder =
        argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "bnv-example-account-tree";
    fs::create_directories(folder);
    const fs::path state_file = folder / "signer-state";
    fs::remove(state_file);  // the example starts a new account

    // The master seed is the account's secret; a real signer keeps it in a key
    // store. It stays in a Secret and is never printed.
    bnv::Secret<64> master_seed;
    if (auto drawn = bnv::random_bytes(master_seed.mut()); !drawn) {
        std::fprintf(stderr, "%s\n", drawn.error().c_str());
        return EXIT_FAILURE;
    }

    // Two runs of the signer, as if the process had been restarted in between.
    const bnv::Bytes32 first_digest = bnv::sha3_256(bnv::text_bytes("first transfer"));
    const bnv::Bytes32 second_digest = bnv::sha3_256(bnv::text_bytes("second transfer"));
    std::string root;
    const auto first = sign_once(master_seed.view(), state_file, first_digest, root);
    const auto second = sign_once(master_seed.view(), state_file, second_digest, root);
    if (!first || !second) return EXIT_FAILURE;

    const bool first_ok =
        bnv::AccountChainStatefulHashTree::verify_signature(first_digest, *first, root);
    const bool second_ok =
        bnv::AccountChainStatefulHashTree::verify_signature(second_digest, *second, root);
    const bool swapped =
        bnv::AccountChainStatefulHashTree::verify_signature(second_digest, *first, root);
    std::printf("root: %s\n", root.c_str());
    std::printf("signatures from leaves %llu and %llu verify: %s, %s; for the other digest: %s\n",
                static_cast<unsigned long long>(first->leaf_index),
                static_cast<unsigned long long>(second->leaf_index), first_ok ? "yes" : "no",
                second_ok ? "yes" : "no", swapped ? "yes" : "no");
    fs::remove(state_file);
    return first_ok && second_ok && !swapped && first->leaf_index != second->leaf_index
               ? EXIT_SUCCESS
               : EXIT_FAILURE;
}
