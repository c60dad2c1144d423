// Strict parsing: a SAX handler that builds the document and refuses what
// nlohmann-json's own parser lets through (a key given twice, nesting without
// bound), naming the JSON path of the offence.

#include <string>
#include <utility>
#include <vector>

#include "bnv/json.hpp"
#include "main/debug_quote.hpp"

namespace bnv::json {

namespace {

bool is_identifier(std::string_view key) {
    if (key.empty()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

// The text of a parse error without the library's "[json.exception...] " tag.
std::string without_tag(std::string_view what) {
    if (!what.empty() && what.front() == '[') {
        const std::size_t end = what.find("] ");
        if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
}

// Of a token echoed in a parse error, at most this many bytes are shown.
constexpr std::size_t kMaxEchoedTokenBytes = 40;

// `token` quoted as the tool quotes every outside text (no control character or
// invalid UTF-8 reaches a terminal), cut to its first kMaxEchoedTokenBytes bytes
// (at a character boundary) with the count of the rest.
std::string echo_of_token(std::string_view token) {
    if (token.size() <= kMaxEchoedTokenBytes) return node::debug_quoted(token);
    std::size_t cut = kMaxEchoedTokenBytes;
    while (cut > 0 && (static_cast<unsigned char>(token[cut]) & 0xC0) == 0x80) --cut;
    return node::debug_quoted(token.substr(0, cut)) + " and " + std::to_string(token.size() - cut) +
           " bytes more";
}

class StrictBuilder : public nlohmann::json_sax<Document> {
public:
    StrictBuilder() = default;
    StrictBuilder(const StrictBuilder&) = delete;
    StrictBuilder& operator=(const StrictBuilder&) = delete;
    // A document left behind by a refusal or by running out of memory is taken
    // apart without allocating (see release).
    ~StrictBuilder() override { release(m_root); }

    bool null() override { return put(Document(nullptr)); }
    bool boolean(bool value) override { return put(Document(value)); }
    bool number_integer(number_integer_t value) override { return put(Document(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(Document(value)); }
    bool number_float(number_float_t value, const string_t&) override {
        return put(Document(value));
    }
    bool string(string_t& value) override { return put(Document(std::move(value))); }
    bool binary(binary_t&) override { return fail("$: binary values are not JSON"); }

    bool start_object(std::size_t) override { return open(Document::object()); }
    bool start_array(std::size_t) override { return open(Document::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& key) override {
        Frame& frame = m_stack.back();
        auto [slot, inserted] =
            frame.container->get_ref<Document::object_t&>().emplace(key, nullptr);
        if (!inserted) return fail(member_path(frame.path, key) + ": duplicate field");
        frame.member = &slot->second;
        frame.member_path = member_path(frame.path, key);
        return true;
    }

    bool parse_error(std::size_t, const std::string& last_token,
                     const nlohmann::detail::exception& error) override {
        // The parser's text repeats the last token read, whole and with any bytes
        // it held; it is shown quoted and cut short instead.
        std::string text = without_tag(error.what());
        const std::string echoed = "; last read: '" + last_token + "'";
        const std::size_t at = text.find(echoed);
        if (at != std::string::npos)
            text.replace(at, echoed.size(), "; last read: " + echo_of_token(last_token));
        return fail("malformed JSON: " + text);
    }

    [[nodiscard]] Document take() { return std::move(m_root); }
    [[nodiscard]] const std::string& error() const { return m_error; }

private:
    struct Frame {
        Document* container;
        std::string path;
        Document* member = nullptr;  // the slot of the last key, in an object
        std::string member_path;
    };

    // Empties `value`, deepest values first, one element at a time. nlohmann-json's
    // own destructor first allocates a list as long as a container's element
    // count; when the parse stopped because memory ran out, that allocation fails
    // inside a destructor and ends the program instead of reporting the error.
    // The recursion is at most kMaxDepth deep.
    static void release(Document& value) noexcept {
        if (value.is_array()) {
            auto& array = value.get_ref<Document::array_t&>();
            while (!array.empty()) {
                release(array.back());
                array.pop_back();
            }
        } else if (value.is_object()) {
            auto& object = value.get_ref<Document::object_t&>();
            while (!object.empty()) {
                const auto last = std::prev(object.end());
                release(last->second);
                object.erase(last);
            }
        }
    }

    bool fail(std::string text) {
        if (m_error.empty()) m_error = std::move(text);
        return false;
    }

    // Places `value` where the parser stands; returns where it went and its path.
    std::pair<Document*, std::string> place(Document&& value) {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return {&m_root, "$"};
        }
        Frame& frame = m_stack.back();
        if (frame.container->is_array()) {
            std::string path = element_path(frame.path, frame.container->size());
            frame.container->push_back(std::move(value));
            return {&frame.container->back(), std::move(path)};
        }
        *frame.member = std::move(value);
        return {frame.member, frame.member_path};
    }

    bool put(Document&& value) {
        place(std::move(value));
        return true;
    }

    bool open(Document&& container) {
        auto [where, path] = place(std::move(container));
        if (m_stack.size() >= kMaxDepth)
            return fail(path + ": nested deeper than " + std::to_string(kMaxDepth) + " levels");
        m_stack.push_back(Frame{where, std::move(path), nullptr, {}});
        return true;
    }

    bool close() {
        m_stack.pop_back();
        return true;
    }

    Document m_root;
    std::vector<Frame> m_stack;
    std::string m_error;
};

}  // namespace

std::string quoted_excerpt(std::string_view text) {
    std::size_t cut = text.size();
    if (cut > kMaxEchoedTokenBytes) {
        cut = kMaxEchoedTokenBytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    std::string quoted = Document(std::string(text.substr(0, cut)))
                             .dump(-1, ' ', false, Document::error_handler_t::replace);
    if (cut < text.size()) quoted += " and " + std::to_string(text.size() - cut) + " bytes more";
    return quoted;
}

std::string member_path(std::string_view parent, std::string_view key) {
    std::string path(parent);
    if (is_identifier(key) && key.size() <= kMaxEchoedTokenBytes) {
        path += '.';
        path += key;
    } else {
        path += '[';
        path += quoted_excerpt(key);
        path += ']';
    }
    return path;
}

std::string element_path(std::string_view parent, std::size_t index) {
    std::string path(parent);
    path += '[';
    path += std::to_string(index);
    path += ']';
    return path;
}

std::expected<Document, std::string> parse(std::string_view text) {
    // nlohmann-json's lexer takes a NUL byte for the end of the input, so the bytes
    // after one would go unread. JSON text holds no NUL anywhere (in a string it
    // must be escaped), so one is refused wherever it stands.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        return std::unexpected("malformed JSON: a NUL byte at offset " + std::to_string(nul) +
                               " (JSON text holds none; after a document only white space "
                               "may follow)");
    StrictBuilder builder;
    const bool ok = Document::sax_parse(text.begin(), text.end(), &builder,
                                        Document::input_format_t::json, /*strict=*/true,
                                        /*ignore_comments=*/false);
    if (!ok) {
        if (builder.error().empty()) return std::unexpected(std::string("malformed JSON"));
        return std::unexpected(builder.error());
    }
    return builder.take();
}

std::string to_text(const Json& value) {
    std::string text = value.dump(2, ' ', false, Json::error_handler_t::strict);
    text += '\n';
    return text;
}

}  // namespace bnv::json
