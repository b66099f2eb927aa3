#pragma once
// The program's JSON document: members keep the order of the text, a key set
// again keeps its first place, whole numbers stay apart from numbers written
// with a fraction or an exponent.
#include <cstddef>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace tovel::core {

using Json = nlohmann::ordered_json;

inline constexpr int kMaxJsonDepth = 128;

enum class DuplicateKeys {
    last_wins,  // the document keeps the key's first place with the last value
    reject,     // a key given twice in one object is an error
};

// The keys one text gave more than once, by the object that holds them (the
// document keeps each at its first place with its last value). A reader that
// refuses only its own keys given twice asks here.
class DuplicateKeySet {
public:
    // Whether `object`, a value inside the document parse_json returned (not a
    // copy of one), was given `key` more than once.
    bool contains(const Json& object, std::string_view key) const;
    bool empty() const { return entries_.empty(); }
    void add(const Json& object, std::string key);

private:
    std::set<std::pair<const void*, std::string>> entries_;
};

// Parses one JSON value surrounded only by blanks, tabs, line feeds and carriage
// returns. A byte-order mark, invalid UTF-8, a NUL byte and nesting deeper than
// 128 levels fail. The error text says what and where.
std::expected<Json, std::string> parse_json(std::string_view text,
                                            DuplicateKeys dup = DuplicateKeys::last_wins);
// The same, noting the keys given twice instead of refusing them.
std::expected<Json, std::string> parse_json(std::string_view text, DuplicateKeySet& duplicates);

// The reading under parse_json's rules, reported to `handler` event by event;
// the handler's own refusal is its error text. `consumed`, when given, holds
// the number of bytes read so far whenever an event arrives. parse_json and the
// settings reader both read through here, so the rules live in one place.
std::expected<void, std::string> sax_parse_json(std::string_view text,
                                                nlohmann::json_sax<Json>& handler,
                                                std::size_t* consumed = nullptr);

// " at line L column C" for the byte before `offset` in `text`.
std::string position_text(std::string_view text, std::size_t offset);

// The compact text of a value, as the program sends it to its pages: no
// whitespace between tokens; only the quote, the backslash and U+0000..U+001F
// escaped, bytes that are not UTF-8 replaced by U+FFFD; numbers with a
// fraction or exponent by append_json_float; whole numbers as digits.
std::string json_text(const Json& value);
void append_json_text(std::string& out, const Json& value);

// Floats: the shortest digits that read back to the same double, in plain
// notation for decimal exponents -5 to 15 (a whole number gets ".0"), otherwise
// d.ddde±X; not finite: "null".
void append_json_float(std::string& out, double value);
// A JSON string by the rules of json_text.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tovel::core
