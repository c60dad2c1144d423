// The tool's argument parser over any arguments. It either refuses them with a
// usage error or gives help, the version or one command with its options; the
// value readers of a parsed command refuse bad values with usage errors, and
// "-h" or "--help" as an option's value is never taken for help.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cases.hpp"
#include "cli/command_line.hpp"

namespace {

using namespace bnv::cli;

template <typename Read>
void read_value(Read read) {
    try {
        read();
    } catch (const UsageError& error) {
        FUZZ_CHECK(std::string_view(error.what()).find('\n') == std::string_view::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto c = bnv::fuzz::read_case<bnv::fuzz::CommandLineCase>(data, size);
    std::vector<std::string> arguments;
    std::string current;
    for (const std::uint8_t byte : c.arguments.bytes) {
        if (byte == 0) {
            arguments.push_back(std::move(current));
            current.clear();
        } else {
            current += static_cast<char>(byte);
        }
    }
    if (!current.empty()) arguments.push_back(std::move(current));

    std::optional<ParsedCommandLine> result;
    try {
        result.emplace(parse_command_line(arguments));
    } catch (const UsageError& error) {
        FUZZ_CHECK(std::string_view(error.what()).find('\n') == std::string_view::npos);
        return 0;
    }
    const ParsedCommandLine& parsed = *result;
    if (parsed.kind != ParsedCommandLine::Kind::Run) {
        FUZZ_CHECK(!parsed.invocation.has_value());
        FUZZ_CHECK(parsed.kind == ParsedCommandLine::Kind::Version || !parsed.help_text.empty());
        return 0;
    }
    FUZZ_CHECK(parsed.invocation.has_value());
    const Invocation& in = *parsed.invocation;
    FUZZ_CHECK(in.input_limit() > 0);
    for (const OptionSpec& option : in.command().options) {
        if (!in.has(option.name)) continue;
        read_value([&] { (void)in.text(option.name); });
        read_value([&] { (void)in.all(option.name); });
        read_value([&] { (void)in.u64(option.name); });
        read_value([&] { (void)in.finite_double(option.name); });
        read_value([&] { (void)in.hex(option.name); });
        read_value([&] { (void)in.hex(option.name, 32); });
    }
    return 0;
}
