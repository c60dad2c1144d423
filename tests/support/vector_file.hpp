#pragma once
// Reader for the known-answer files in tests/data.
//
// Format: '#' lines are comments (line one names the source); "[name]" starts a
// section; "key = value" lines form a record; a blank line ends a record. Values
// are usually hex. Readers name the keys they expect, and a record with a key
// outside that set, a key twice, or without a required key, fails the load.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace bnv::test {

struct VectorRecord {
    std::string file;
    std::size_t line = 0;  // line of the record's first field
    std::string section;
    std::map<std::string, std::string, std::less<>> fields;

    // The field's text; fails the test (ADD_FAILURE) and returns "" when absent.
    [[nodiscard]] const std::string& text(std::string_view key) const;
    // The field decoded from hex; fails the test on bad hex.
    [[nodiscard]] std::vector<std::uint8_t> bytes(std::string_view key) const;
    [[nodiscard]] std::uint64_t number(std::string_view key) const;
    [[nodiscard]] bool has(std::string_view key) const { return fields.contains(key); }
    // "file:line [section]", for SCOPED_TRACE.
    [[nodiscard]] std::string where() const;
};

// Loads tests/data/<name>. Every record must hold all `required` keys, each once,
// and no key outside `required` and `optional`; a violation, or a missing file,
// throws.
std::vector<VectorRecord> load_vectors(std::string_view name,
                                       std::initializer_list<std::string_view> required,
                                       std::initializer_list<std::string_view> optional = {});

}  // namespace bnv::test
