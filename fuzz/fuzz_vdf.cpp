// The beacon with any seed and checkpoint interval and a bounded iteration count
// (verify runs every step it is asked for; a caller bounds the count first):
// evaluate's own result verifies, and a received output and checkpoint list is
// checked without reading past the list.

#include "bnv/pq_vdf.hpp"
#include "cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    constexpr std::uint64_t kMaxIterations = 1024;
    const auto c = fuzz::read_case<fuzz::VdfCase>(data, size);
    const PostQuantumVDF vdf{c.checkpoint_interval};
    const std::uint64_t iterations = c.iterations % (kMaxIterations + 1);

    const VdfOutput out = vdf.evaluate(c.seed, iterations);
    FUZZ_CHECK(vdf.verify(c.seed, iterations, out.output, out.checkpoints));
    const std::uint64_t expected =
        c.checkpoint_interval == 0 ? 0 : iterations / c.checkpoint_interval;
    FUZZ_CHECK(out.checkpoints.size() == expected);

    std::vector<Bytes64> checkpoints(c.checkpoints.begin(), c.checkpoints.end());
    const bool valid = vdf.verify(c.seed, iterations, c.output, checkpoints);
    if (valid) FUZZ_CHECK(c.output == out.output);
    return 0;
}
