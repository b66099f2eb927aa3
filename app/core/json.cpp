#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/utf8.h"

namespace tovel::core {

namespace {

// Walks the text and counts the bytes taken in `*count`, so that a handler
// knows how far the parser has read at each event.
class CountingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    CountingIterator(const char* p, std::size_t* count) : p_(p), count_(count) {}
    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        ++p_;
        if (count_) ++*count_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& other) const { return p_ == other.p_; }

private:
    const char* p_ = nullptr;
    std::size_t* count_ = nullptr;
};

// Stands between the parser and a handler: the depth limit and the wording of
// the parser's own errors.
class Guard final : public nlohmann::json_sax<Json> {
public:
    Guard(nlohmann::json_sax<Json>& inner, std::string_view text, const std::size_t& consumed)
        : inner_(inner), text_(text), consumed_(consumed) {}

    bool null() override { return inner_.null(); }
    bool boolean(bool v) override { return inner_.boolean(v); }
    bool number_integer(number_integer_t v) override { return inner_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) override { return inner_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) override {
        return inner_.number_float(v, s);
    }
    bool string(string_t& v) override { return inner_.string(v); }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }
    bool key(string_t& k) override { return inner_.key(k); }
    bool start_object(std::size_t n) override { return open() && inner_.start_object(n); }
    bool end_object() override {
        --depth_;
        return inner_.end_object();
    }
    bool start_array(std::size_t n) override { return open() && inner_.start_array(n); }
    bool end_array() override {
        --depth_;
        return inner_.end_array();
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        std::string what = ex.what();
        if (auto p = what.find("] ");
            what.starts_with("[json.exception") && p != std::string::npos) {
            what.erase(0, p + 2);
        }
        return fail(std::move(what));
    }

    std::string error;

private:
    bool open() {
        if (depth_ >= kMaxJsonDepth) {
            return fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels" +
                        position_text(text_, consumed_));
        }
        ++depth_;
        return true;
    }
    bool fail(std::string why) {
        if (error.empty()) error = std::move(why);
        return false;
    }

    nlohmann::json_sax<Json>& inner_;
    std::string_view text_;
    const std::size_t& consumed_;
    int depth_ = 0;
};

// The object's members are a sequence in the order of the text.
Json::object_t::value_type& member(Json::object_t& members, std::size_t i) {
    return *(members.begin() + static_cast<std::ptrdiff_t>(i));
}

// Builds the document. Each open object keeps an index of its keys once it
// grows, so that a large object is read in linear time.
class Builder final : public nlohmann::json_sax<Json> {
public:
    Builder(DuplicateKeys dup, DuplicateKeySet* noted) : dup_(dup), noted_(noted) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& k) override {
        Open& top = stack_.back();
        auto& members = top.node->get_ref<Json::object_t&>();
        std::size_t at = members.size();
        if (members.size() < kIndexFrom) {
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (member(members, i).first == k) {
                    at = i;
                    break;
                }
            }
        } else {
            if (top.index.empty()) {
                for (std::size_t i = 0; i < members.size(); ++i) {
                    top.index.emplace(member(members, i).first, i);
                }
            }
            if (auto it = top.index.find(k); it != top.index.end()) at = it->second;
        }
        if (at < members.size()) {
            if (dup_ == DuplicateKeys::reject) {
                error = "duplicate key \"" + k + "\"";
                return false;
            }
            // Noted in the open object's own record; what was noted inside
            // the value this one replaces goes with that value.
            if (noted_) {
                top.repeats.keys.push_back(std::move(k));
                top.repeats.inside.erase(at);
            }
        } else {
            if (!top.index.empty()) top.index.emplace(k, at);
            members.emplace_back(std::move(k), nullptr);
        }
        top.slot = at;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    // Hands the repeats to the set once the document is whole: only then do
    // its objects keep their places in memory (values are copied while their
    // containers grow).
    void note_repeats() {
        std::vector<std::pair<const Json*, const Repeats*>> todo{{&root, &root_repeats_}};
        while (!todo.empty()) {
            auto [node, repeats] = todo.back();
            todo.pop_back();
            for (const std::string& key : repeats->keys) noted_->add(*node, key);
            for (const auto& [i, inside] : repeats->inside) {
                const Json* child =
                    node->is_array()
                        ? &(*node)[i]
                        : &(node->get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(i))->second;
                todo.emplace_back(child, inside.get());
            }
        }
    }

    Json root;
    std::string error;

private:
    static constexpr std::size_t kIndexFrom = 16;

    // The keys an object was given again, and those of the values inside it
    // by their place (an object's members and an array's elements keep
    // theirs: members are only added, a key set again keeps its first place).
    struct Repeats {
        std::vector<std::string> keys;
        std::map<std::size_t, std::unique_ptr<Repeats>> inside;
        bool empty() const { return keys.empty() && inside.empty(); }
    };

    struct Open {
        Json* node;
        std::size_t slot = 0;  // the member the next value is for
        std::unordered_map<std::string, std::size_t> index;
        Repeats repeats;
    };

    Json* place(Json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Open& top = stack_.back();
        if (top.node->is_array()) {
            top.node->push_back(std::move(v));
            return &top.node->back();
        }
        Json& slot = member(top.node->get_ref<Json::object_t&>(), top.slot).second;
        slot = std::move(v);
        return &slot;
    }
    bool put(Json v) {
        place(std::move(v));
        return true;
    }
    bool open(Json v) {
        stack_.push_back(Open{place(std::move(v)), 0, {}, {}});
        return true;
    }
    bool close() {
        if (noted_ && !stack_.back().repeats.empty()) {
            Repeats done = std::move(stack_.back().repeats);
            stack_.pop_back();
            if (stack_.empty()) {
                root_repeats_ = std::move(done);
            } else {
                Open& parent = stack_.back();
                const std::size_t at = parent.node->is_array() ? parent.node->size() - 1 : parent.slot;
                parent.repeats.inside[at] = std::make_unique<Repeats>(std::move(done));
            }
            return true;
        }
        stack_.pop_back();
        return true;
    }

    DuplicateKeys dup_;
    DuplicateKeySet* noted_;
    std::vector<Open> stack_;
    Repeats root_repeats_;
};

std::expected<Json, std::string> build(std::string_view text, DuplicateKeys dup,
                                       DuplicateKeySet* noted) {
    Builder b(dup, noted);
    auto read = sax_parse_json(text, b);
    if (!read) return std::unexpected(b.error.empty() ? std::move(read.error()) : b.error);
    if (noted) b.note_repeats();
    return std::move(b.root);
}

}  // namespace

bool DuplicateKeySet::contains(const Json& object, std::string_view key) const {
    if (entries_.empty() || !object.is_object()) return false;
    return entries_.contains({&object.get_ref<const Json::object_t&>(), std::string(key)});
}

void DuplicateKeySet::add(const Json& object, std::string key) {
    if (object.is_object()) {
        entries_.emplace(&object.get_ref<const Json::object_t&>(), std::move(key));
    }
}

std::expected<void, std::string> sax_parse_json(std::string_view text,
                                                nlohmann::json_sax<Json>& handler,
                                                std::size_t* consumed) {
    // The parser would pass over a byte-order mark without a word.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(std::string("expected value at line 1 column 1 (byte-order mark)"));
    }
    std::size_t count = 0;
    std::size_t& read = consumed ? *consumed : count;
    read = 0;
    Guard guard(handler, text, read);
    bool ok = false;
    try {
        ok = Json::sax_parse(CountingIterator(text.data(), &read),
                             CountingIterator(text.data() + text.size(), nullptr), &guard,
                             nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception& e) {
        guard.error = e.what();
    }
    if (!ok) {
        return std::unexpected(guard.error.empty() ? std::string("invalid JSON") : guard.error);
    }
    // The parser takes a NUL byte for the end of the text; whatever stood
    // there, it is not whitespace.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        return std::unexpected("trailing characters: a NUL byte" + position_text(text, nul + 1));
    }
    return {};
}

std::expected<Json, std::string> parse_json(std::string_view text, DuplicateKeys dup) {
    return build(text, dup, nullptr);
}

std::expected<Json, std::string> parse_json(std::string_view text, DuplicateKeySet& duplicates) {
    return build(text, DuplicateKeys::last_wins, &duplicates);
}

std::string position_text(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

void append_json_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Shortest round-trip digits in the form [-]d[.ddd]e±XX.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    if (s.front() == '-') {
        out.push_back('-');
        s.remove_prefix(1);
    }
    const std::size_t e = s.find('e');
    std::string digits(1, s[0]);
    if (e > 1) digits.append(s.substr(2, e - 2));
    int exp = 0;
    std::from_chars(s.data() + e + 2, s.data() + s.size(), exp);
    if (s[e + 1] == '-') exp = -exp;

    if (exp >= -5 && exp <= 15) {
        if (exp < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += digits;
            return;
        }
        const std::size_t whole = static_cast<std::size_t>(exp) + 1;
        if (digits.size() <= whole) {
            out += digits;
            out.append(whole - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, whole);
            out.push_back('.');
            out.append(digits, whole);
        }
        return;
    }
    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    out += std::to_string(exp < 0 ? -exp : exp);
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = bytes[i];
        if (c >= 0x80) {
            if (const Utf8Sequence seq = utf8_sequence(text, i); seq.size != 0 && seq.valid == seq.size) {
                i += seq.size;
                continue;
            }
            out.append(text, run, i - run);
            out += "\xEF\xBF\xBD";
            run = ++i;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(text, run, i - run);
        run = ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
    }
    out.append(text, run, text.size() - run);
    out.push_back('"');
}

void append_json_text(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                append_json_string(out, it.key());
                out.push_back(':');
                append_json_text(out, it.value());
            }
            out.push_back('}');
            return;
        }
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : value) {
                if (!first) out.push_back(',');
                first = false;
                append_json_text(out, e);
            }
            out.push_back(']');
            return;
        }
        case Json::value_t::string:
            append_json_string(out, value.get_ref<const std::string&>());
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            return;
        case Json::value_t::number_float:
            append_json_float(out, value.get<double>());
            return;
        case Json::value_t::binary:
            out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
            return;
        default:
            out += "null";
            return;
    }
}

std::string json_text(const Json& value) {
    std::string out;
    append_json_text(out, value);
    return out;
}

}  // namespace tovel::core
