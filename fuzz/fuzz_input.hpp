#pragma once
// How a fuzz input is cut into the values a target needs, and how the seed
// generator writes valid objects in the same layout.
//
// Each target's input is a case struct whose fields(io) names its fields in
// order; FieldReader reads them from the fuzzer's bytes and SeedWriter writes
// them, so the two can never disagree. Layout: a byte is one byte; an integer or
// a double 8 bytes, little-endian (a double by its bit pattern, so NaNs,
// infinities, negative zero and denormals all occur); a byte string or text a
// 2-byte little-endian length and that many bytes; a list a count byte and its
// elements; the last field may take the rest of the input. Past the end every
// field reads as zero or empty, so every input is a valid case.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "bnv/lib.hpp"

namespace bnv::fuzz {

// The last field of a case, holding the rest of the input.
struct Rest {
    Bytes bytes;
};

class FieldReader {
public:
    FieldReader(const std::uint8_t* data, std::size_t size) noexcept : m_data(data), m_size(size) {}

    void operator()(std::uint8_t& v) noexcept { v = m_pos < m_size ? m_data[m_pos++] : 0; }
    void operator()(std::uint64_t& v) noexcept {
        v = 0;
        for (int i = 0; i < 8; ++i) {
            std::uint8_t b;
            (*this)(b);
            v |= std::uint64_t{b} << (8 * i);
        }
    }
    void operator()(double& v) noexcept {
        std::uint64_t bits;
        (*this)(bits);
        v = std::bit_cast<double>(bits);
    }
    void operator()(Bytes& v) {
        std::uint8_t lo, hi;
        (*this)(lo);
        (*this)(hi);
        const std::size_t length = std::min<std::size_t>(lo | std::size_t{hi} << 8, m_size - m_pos);
        v.assign(m_data + m_pos, m_data + m_pos + length);
        m_pos += length;
    }
    void operator()(std::string& v) {
        Bytes b;
        (*this)(b);
        v.assign(b.begin(), b.end());
    }
    template <std::size_t N>
    void operator()(std::array<std::uint8_t, N>& v) noexcept {
        for (std::uint8_t& b : v) (*this)(b);
    }
    void operator()(Rest& v) {
        v.bytes.assign(m_data + m_pos, m_data + m_size);
        m_pos = m_size;
    }
    template <typename T>
    void operator()(std::vector<T>& v) {
        std::uint8_t count;
        (*this)(count);
        v.resize(count);
        for (T& element : v) (*this)(element);
    }
    template <typename T>
    requires requires(T& t, FieldReader& r) { t.fields(r); }
    void operator()(T& v) { v.fields(*this); }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

class SeedWriter {
public:
    void operator()(const std::uint8_t& v) { m_out.push_back(v); }
    void operator()(const std::uint64_t& v) {
        for (int i = 0; i < 8; ++i) m_out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void operator()(const double& v) { (*this)(std::bit_cast<std::uint64_t>(v)); }
    void operator()(const Bytes& v) {
        const std::size_t length = std::min<std::size_t>(v.size(), 0xFFFF);
        m_out.push_back(static_cast<std::uint8_t>(length));
        m_out.push_back(static_cast<std::uint8_t>(length >> 8));
        m_out.insert(m_out.end(), v.begin(), v.begin() + static_cast<std::ptrdiff_t>(length));
    }
    void operator()(const std::string& v) { (*this)(Bytes(v.begin(), v.end())); }
    template <std::size_t N>
    void operator()(const std::array<std::uint8_t, N>& v) {
        m_out.insert(m_out.end(), v.begin(), v.end());
    }
    void operator()(const Rest& v) { m_out.insert(m_out.end(), v.bytes.begin(), v.bytes.end()); }
    template <typename T>
    void operator()(const std::vector<T>& v) {
        const std::size_t count = std::min<std::size_t>(v.size(), 0xFF);
        m_out.push_back(static_cast<std::uint8_t>(count));
        for (std::size_t i = 0; i < count; ++i) (*this)(v[i]);
    }
    // A case struct's fields() takes them by reference, so it runs on a copy.
    template <typename T>
    requires requires(T& t, SeedWriter& w) { t.fields(w); }
    void operator()(T v) { v.fields(*this); }

    [[nodiscard]] const Bytes& data() const noexcept { return m_out; }

private:
    Bytes m_out;
};

template <typename Case>
Case read_case(const std::uint8_t* data, std::size_t size) {
    Case c{};
    FieldReader reader(data, size);
    c.fields(reader);
    return c;
}

template <typename Case>
Bytes write_case(const Case& c) {
    SeedWriter writer;
    writer(c);
    return writer.data();
}

}  // namespace bnv::fuzz
