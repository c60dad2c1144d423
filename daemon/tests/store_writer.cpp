// Writes blocks of the test chain (test_chain.hpp) to a chain store, following its
// head, and prints the height of each block once its commit has returned:
//   bnv-store-writer FOLDER COUNT
// The crash test kills this process at random moments.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "store/chain_store.hpp"
#include "test_chain.hpp"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::uint64_t count = 0;
    const char* end = argv[2] + std::strlen(argv[2]);
    if (std::from_chars(argv[2], end, count).ptr != end) return 2;
    auto store = bnv::store::ChainStore::open(argv[1]);
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().c_str());
        return 1;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto head = store->head();
        const bnv::test::ChainStep step =
            bnv::test::chain_step(head ? head->height + 1 : 1, head ? head->hash : bnv::Bytes32{});
        if (auto done = store->commit_block(step.block, step.certificate, step.state); !done) {
            std::fprintf(stderr, "%s\n", done.error().c_str());
            return 1;
        }
        char line[24];
        char* last = std::to_chars(line, line + sizeof line - 1, step.block.header.height).ptr;
        *last++ = '\n';
        // One write per line, unbuffered: the reader sees a height only once its
        // block is committed.
        if (::write(STDOUT_FILENO, line, static_cast<std::size_t>(last - line)) < 0) return 1;
    }
    return 0;
}
