// bnvd: a Brennovale validator (see bnvd --help).
#include <cstdio>
#include <string_view>
#include <vector>

#include "node/options.hpp"
#include "node/validator.hpp"

int main(int argc, char** argv) {
    using namespace bnv::node;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto options = parse_options(args);
    if (!options) {
        std::fprintf(stderr, "bnvd: %s\n", options.error().c_str());
        // Status 2 means the command line was refused; later failures return 1.
        return 2;
    }
    // Handled before load_config, because parse_options accepts --help without --genesis or --key,
    // so both paths may be empty here.
    if (options->help) {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
        return 0;
    }
    // Declared before the validator, which is opened with it, so the log is destroyed after it.
    Log log(options->log_level);
    auto loaded = load_config(*options);
    if (!loaded) {
        log.error("config", "reason=\"" + loaded.error() + "\"");
        return 1;
    }
    auto validator = Validator::open(std::move(loaded->config), std::move(loaded->key), log);
    if (!validator) {
        log.error("open", "reason=\"" + validator.error() + "\"");
        return 1;
    }
    if (auto started = (*validator)->start(); !started) {
        log.error("start", "reason=\"" + started.error() + "\"");
        return 1;
    }
    // Reached only once start has succeeded; "stopped" is logged only when run returns without an
    // error.
    if (auto ran = (*validator)->run(); !ran) return 1;
    log.info("stopped");
    return 0;
}
