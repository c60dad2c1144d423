// The tool's tree state file read from any bytes. A text that reads is written
// back in the file's one form, which reads as the same state and writes as the
// same bytes.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "cases.hpp"
#include "cli/command_line.hpp"
#include "cli/tree_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    const auto c = fuzz::read_case<fuzz::TreeStateCase>(data, size);
    std::optional<cli::TreeState> parsed;
    try {
        parsed.emplace(cli::parse_tree_state(c.text.bytes, "fuzz.tree"));
    } catch (const cli::UsageError& error) {
        FUZZ_CHECK(std::string_view(error.what()).starts_with("fuzz.tree"));
        return 0;
    }
    const cli::TreeState& state = *parsed;
    const Secret<> written = cli::format_tree_state(state);
    const cli::TreeState again = cli::parse_tree_state(written.view(), "fuzz.tree");
    FUZZ_CHECK(again.epoch == state.epoch);
    FUZZ_CHECK(again.next_leaf_index == state.next_leaf_index);
    FUZZ_CHECK(std::ranges::equal(again.master_seed.view(), state.master_seed.view()));
    FUZZ_CHECK(std::ranges::equal(cli::format_tree_state(again).view(), written.view()));
    return 0;
}
