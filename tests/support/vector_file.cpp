/*
 * Turns a text file of key = value lines into a list of VectorRecords and hands out their fields
 * as text, bytes or numbers. load_vectors gathers fields in one open record and closes it at a
 * blank line, a section header or the end of the file. Required keys are checked at that point,
 * unknown and duplicate keys as each line is read. Faults in the file's layout throw, while the
 * accessors report a test failure and still return a value, so the test goes on.
 */
#include "support/vector_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <stdexcept>

#include "lib/hex.hpp"

namespace bnv::test {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // The carriage return goes too, so a file with CRLF line ends reads the same.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool contains(std::initializer_list<std::string_view> keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

const std::string& VectorRecord::text(std::string_view key) const {
    // Static because the function returns a reference, which must outlive the call.
    static const std::string empty;
    const auto it = fields.find(key);
    if (it == fields.end()) {
        ADD_FAILURE() << where() << ": no field " << key;
        return empty;
    }
    return it->second;
}

std::vector<std::uint8_t> VectorRecord::bytes(std::string_view key) const {
    auto decoded = crypto::from_hex(text(key));
    if (!decoded) {
        ADD_FAILURE() << where() << ": field " << key << " is not hex";
        return {};
    }
    return *decoded;
}

std::uint64_t VectorRecord::number(std::string_view key) const {
    const std::string& t = text(key);
    std::uint64_t v = 0;
    const auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be digits: "12a" parses as 12 but stops before the end, and from_chars
    // reports an error for an empty text.
    if (res.ec != std::errc() || res.ptr != t.data() + t.size())
        ADD_FAILURE() << where() << ": field " << key << " is not a number";
    return v;
}

std::string VectorRecord::where() const {
    return file + ":" + std::to_string(line) + " [" + section + "]";
}

std::vector<VectorRecord> load_vectors(std::string_view name,
                                       std::initializer_list<std::string_view> required,
                                       std::initializer_list<std::string_view> optional) {
    const std::string path = std::string(BNV_TEST_DATA_DIR) + "/" + std::string(name);
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);

    std::vector<VectorRecord> records;
    VectorRecord current;
    std::string section;
    auto close_record = [&] {
        // Repeated blank lines close nothing, so no empty record arises.
        if (current.fields.empty()) return;
        for (std::string_view key : required) {
            if (!current.fields.contains(key))
                throw std::runtime_error(current.where() + ": missing key " + std::string(key));
        }
        records.push_back(std::move(current));
        // A moved-from record has unspecified contents, so a fresh one replaces it.
        current = VectorRecord{};
    };

    std::string raw;
    std::size_t line_no = 0;
    while (std::getline(in, raw)) {
        ++line_no;
        const std::string_view line = trim(raw);
        if (line.empty()) {
            close_record();
            continue;
        }
        if (line.front() == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            close_record();
            // Stays in force for later records until the next header.
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            throw std::runtime_error(path + ":" + std::to_string(line_no) + ": no '='");
        const std::string key(trim(line.substr(0, eq)));
        if (!contains(required, key) && !contains(optional, key))
            throw std::runtime_error(path + ":" + std::to_string(line_no) + ": unknown key " + key);
        if (current.fields.empty()) {
            current.file = std::string(name);
            current.line = line_no;
            current.section = section;
        }
        // The split is at the first '=', so a value may itself hold that sign. emplace does not
        // overwrite, which is how a second use of a key is noticed.
        if (!current.fields.emplace(key, std::string(trim(line.substr(eq + 1)))).second)
            throw std::runtime_error(path + ":" + std::to_string(line_no) + ": duplicate key " +
                                     key);
    }
    // The last record needs no blank line after it.
    close_record();
    if (records.empty()) throw std::runtime_error(path + ": no records");
    return records;
}

}  // namespace bnv::test
