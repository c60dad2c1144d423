// bnv: every operation of the library from the command line. Parses the command
// line, runs one command, and maps the outcome to the exit status.

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "bnv/version.hpp"
#include "cli/command_line.hpp"
#include "cli/files.hpp"
#include "cli/io.hpp"
#include "cli/vdf_run.hpp"
#include "common/utf8.hpp"
#include "main/debug_quote.hpp"

#if defined(BNV_CLI_RPC)
#include "cli/rpc_commands.hpp"
#endif

#if defined(_WIN32)
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>
#endif

namespace {

using namespace bnv::cli;

// The arguments after the program name, as UTF-8.
std::vector<std::string> arguments(int argc, char** argv) {
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 1; wide != nullptr && i < count; ++i) {
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
        text.resize(text.size() - 1);  // the terminator
        out.push_back(std::move(text));
    }
    ::LocalFree(wide);
    return out;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

// Whether every character of `text` is printable (no control or format
// character, no invalid UTF-8), so that it is safe to show on a terminal.
bool printable(std::string_view text) {
    while (!text.empty()) {
        const bnv::Utf8Char next = bnv::decode_utf8(text);
        if (next.length == 0 || !bnv::node::is_printable(next.code_point)) return false;
        text.remove_prefix(next.length);
    }
    return true;
}

// Messages quote each outside text they hold; a message that still holds a
// character unfit for a terminal is quoted whole.
void error_line(const std::string& title, std::string_view message) {
    std::string line = title;
    line += ": ";
    line += printable(message) ? std::string(message) : quote_text(message);
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

bool write_stdout(std::string_view text) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        return false;
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    use_binary_stdio();
    std::string title = "bnv";
    try {
#if defined(BNV_CLI_RPC)
        add_commands(rpc_commands());
#endif
        const std::vector<std::string> args = arguments(argc, argv);
        ParsedCommandLine parsed = parse_command_line(args);
        if (parsed.kind == ParsedCommandLine::Kind::Help)
            return write_stdout(parsed.help_text) ? kExitSuccess : kExitFailure;
        if (parsed.kind == ParsedCommandLine::Kind::Version)
            return write_stdout("bnv " + std::string(bnv::version()) + "\n") ? kExitSuccess
                                                                             : kExitFailure;
        Invocation& invocation = *parsed.invocation;
        title = invocation.title();
        Output out;
        const int status = invocation.command().run(invocation, out);
        if (!write_stdout(out.text())) {
            error_line(title, "cannot write standard output");
            return kExitFailure;
        }
        for (const std::string& note : out.notes()) error_line(title, note);
        return status;
    } catch (const UsageError& error) {
        error_line(title, error.what());
        return kExitUsage;
    } catch (const OperationError& error) {
        error_line(title, error.what());
        return kExitFailure;
    } catch (const Interrupted& error) {
        error_line(title, error.what());
        return kExitInterrupted;
    } catch (const std::bad_alloc&) {
        // Not an operation's verdict: the input needs more memory than there is.
        error_line(title, "out of memory: the input is too large for this machine");
        return kExitUsage;
    } catch (const std::exception& error) {
        error_line(title, std::string("unexpected error: ") + error.what());
        return kExitFailure;
    }
}
