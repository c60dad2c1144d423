/*
 * Picks the folder for chain data from environment variables and tries to create it. The variables
 * are tried in a fixed order and the first usable one gives the base folder; if none is usable,
 * the result is a folder relative to the working directory. Values that are not valid Unicode
 * count as unset.
 */
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "bnv/consensus.hpp"
#include "common/utf8.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace bnv {

namespace {

constexpr const char* kProductFolder = "Brennovale";
constexpr const char* kChainFolder = "Brennovale chain";

#if defined(_WIN32)
// Reads a variable as UTF-16; a value with an unpaired surrogate is not valid text.
std::optional<std::filesystem::path> env_path(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::filesystem::path();  // set but empty
    }
    std::wstring value(size, L'\0');
    const DWORD len = GetEnvironmentVariableW(name, value.data(), size);
    // The first call's size counts the terminating null and the second call's length does not, so
    // this drops it.
    value.resize(len);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const wchar_t c = value[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= value.size() || value[i + 1] < 0xDC00 || value[i + 1] > 0xDFFF)
                return std::nullopt;
            // Steps over the low half of a valid pair, which the next round would otherwise reject
            // as unpaired.
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
    }
    return std::filesystem::path(value);
}
#else
std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_utf8(value)) return std::nullopt;
    return std::filesystem::path(value);
}

// A base folder from a variable that is set and not empty.
std::optional<std::filesystem::path> non_empty_env_path(const char* name) {
    auto p = env_path(name);
    if (p && p->empty()) return std::nullopt;
    return p;
}
#endif

std::filesystem::path chain_data_path() {
#if defined(_WIN32)
    if (auto base = env_path(L"LOCALAPPDATA")) return *base / kProductFolder / kChainFolder;
#else
    // An empty value still counts here, unlike for the two variables below: the path then starts
    // at the product folder, relative to the working directory.
    if (auto base = env_path("LOCALAPPDATA")) return *base / kProductFolder / kChainFolder;
    if (auto xdg = non_empty_env_path("XDG_DATA_HOME")) return *xdg / kProductFolder / kChainFolder;
    if (auto home = non_empty_env_path("HOME"))
        return *home / ".local" / "share" / kProductFolder / kChainFolder;
#endif
    return std::filesystem::path(kChainFolder);
}

}  // namespace

std::filesystem::path get_chain_data_dir() {
    std::filesystem::path path = chain_data_path();
    std::error_code ignored;
    // A failure is dropped, so the caller gets the path even when the folder could not be created.
    std::filesystem::create_directories(path, ignored);
    return path;
}

}  // namespace bnv
