#pragma once
// The program's JSON document: members keep the order of the text, a key set
// again keeps its first place, whole numbers stay apart from numbers written
// with a fraction or an exponent.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovel::core {

using Json = nlohmann::ordered_json;

inline constexpr int kMaxJsonDepth = 128;

enum class DuplicateKeys {
    last_wins,  // the document keeps the key's first place with the last value
    reject,     // a key given twice in one object is an error
};

// Parses one JSON value surrounded only by blanks, tabs, line feeds and carriage
// returns. A byte-order mark, invalid UTF-8 and nesting deeper than 128 levels fail.
// The error text says what and where.
std::expected<Json, std::string> parse_json(std::string_view text,
                                            DuplicateKeys dup = DuplicateKeys::last_wins);

}  // namespace tovel::core
