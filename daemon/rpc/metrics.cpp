// The metrics registry and its text exposition.
#include "rpc/metrics.hpp"

#include <charconv>

namespace bnv::rpc {

namespace {

bool valid_name(std::string_view name) noexcept {
    // A size of 4 means the name is the bare prefix "bnv_", which is refused.
    if (!name.starts_with("bnv_") || name.size() == 4) return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

bool valid_help(std::string_view help) noexcept {
    // Bytes from 0x80 up are refused whether char is signed (negative, so below 0x20) or not
    // (above 0x7e). Refusing line breaks keeps each help text on its own line in render().
    for (const char c : help)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

template <typename Integer>
void append_number(std::string& out, Integer value) {
    // The longest values, the largest uint64 and the smallest int64, take 20 characters, so 24
    // always suffice and the error code need not be looked at.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

}  // namespace

// The caller must hold m_mutex. The pointer stays valid after later registrations because map
// nodes do not move.
std::expected<Metrics::Entry*, std::string> Metrics::entry(std::string_view name,
                                                           std::string_view help) {
    if (!valid_name(name))
        return std::unexpected("metric name must be bnv_ then lower-case letters, digits, _");
    if (!valid_help(help)) return std::unexpected("metric help must be printable ASCII");
    // An existing name keeps its first help text; a different one passed later is checked but not
    // stored.
    auto [it, added] = m_entries.try_emplace(std::string(name));
    if (added) it->second.help = help;
    return &it->second;
}

std::expected<Counter*, std::string> Metrics::counter(std::string_view name,
                                                      std::string_view help) {
    const std::lock_guard lock(m_mutex);
    auto found = entry(name, help);
    if (!found) return std::unexpected(std::move(found.error()));
    Entry& e = **found;
    if (e.gauge) return std::unexpected("metric is registered as a gauge");
    // A second call with the same name gives the same object, so separate callers add to one
    // count.
    if (!e.counter) e.counter = std::make_unique<Counter>();
    return e.counter.get();
}

std::expected<Gauge*, std::string> Metrics::gauge(std::string_view name, std::string_view help) {
    const std::lock_guard lock(m_mutex);
    auto found = entry(name, help);
    if (!found) return std::unexpected(std::move(found.error()));
    Entry& e = **found;
    if (e.counter) return std::unexpected("metric is registered as a counter");
    if (!e.gauge) e.gauge = std::make_unique<Gauge>();
    return e.gauge.get();
}

std::string Metrics::render() const {
    // The lock holds off registrations only. Values are atomics that other threads may change
    // meanwhile, so the lines need not all show the same moment.
    const std::lock_guard lock(m_mutex);
    std::string out;
    for (const auto& [name, e] : m_entries) {
        // Help texts are printable ASCII; the format escapes backslashes in them.
        out += "# HELP " + name + ' ';
        for (const char c : e.help) {
            if (c == '\\') out += '\\';
            out += c;
        }
        // Both registering methods set one of the two pointers before they release the lock, so no
        // counter here means a gauge.
        out += "\n# TYPE " + name + (e.counter ? " counter\n" : " gauge\n");
        out += name + ' ';
        if (e.counter)
            append_number(out, e.counter->value());
        else
            append_number(out, e.gauge->value());
        out += '\n';
    }
    return out;
}

}  // namespace bnv::rpc
