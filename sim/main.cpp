// bnv-sim: runs the deterministic network simulation for one seed or a range of
// seeds and stops at the first broken invariant, printing the seed that
// reproduces it.
//
//   bnv-sim [--seed S] [--count N] [--validators V] [--byzantine B] [--heights H]
//           [--wallets W] [--no-faults] [--quiet]
//
// Seeds S, S+1, ..., S+N-1 run in turn. Exit status 0 when every run held every
// invariant, 1 at the first failure, 2 for a bad argument.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "simulator.hpp"

namespace {

bool parse(std::string_view text, std::uint64_t& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

int usage() {
    std::fputs(
        "usage: bnv-sim [--seed S] [--count N] [--validators V] [--byzantine B] [--heights H]"
        " [--wallets W] [--no-faults] [--quiet] [--verbose]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bnv::sim::SimConfig config;
    std::uint64_t count = 1;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::uint64_t value = 0;
        const auto number = [&]() { return i + 1 < argc && parse(argv[++i], value); };
        if (arg == "--no-faults") {
            config.loss = config.duplication = config.partitions = config.crashes = false;
            config.byzantine = 0;
        } else if (arg == "--verbose") {
            config.verbose = true;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--seed" && number()) {
            config.seed = value;
        } else if (arg == "--count" && number()) {
            count = value;
        } else if (arg == "--validators" && number() && value >= 1 && value <= 1000) {
            config.validators = static_cast<std::uint32_t>(value);
        } else if (arg == "--byzantine" && number() && value <= 1000) {
            config.byzantine = static_cast<std::uint32_t>(value);
        } else if (arg == "--heights" && number() && value >= 1) {
            config.heights = value;
        } else if (arg == "--wallets" && number() && value <= 1000) {
            config.wallets = static_cast<std::uint32_t>(value);
        } else {
            return usage();
        }
    }
    const std::uint64_t first = config.seed;
    std::uint64_t heights = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t n = 0; n < count; ++n) {
        config.seed = first + n;
        const auto result = bnv::sim::run_simulation(config);
        if (!quiet || !result.ok) std::printf("%s\n", bnv::sim::describe(config, result).c_str());
        if (!result.ok) {
            // The same options with this seed alone.
            std::string options;
            for (int i = 1; i < argc; ++i) {
                const std::string_view arg = argv[i];
                if (arg == "--seed" || arg == "--count") {
                    ++i;
                    continue;
                }
                if (arg == "--quiet") continue;
                options += " ";
                options += arg;
            }
            std::printf("reproduce with: bnv-sim --seed %llu%s\n",
                        static_cast<unsigned long long>(config.seed), options.c_str());
            return 1;
        }
        heights += result.finalized_height;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu seeds, %llu heights finalized, %.2f heights per second of wall-clock time\n",
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(heights),
                seconds > 0.0 ? static_cast<double>(heights) / seconds : 0.0);
    return 0;
}
