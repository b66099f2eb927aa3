#pragma once
// The short names and brand colours of Brazilian banks, and how one connected
// open-finance item is named: pure text rules, no input or output.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::organizer {

struct BankAlias {
    std::vector<std::string_view> aliases;  // tried in order
    std::string_view name;
    std::string_view colour;  // #RRGGBB
};

// The known banks, first match wins.
const std::vector<BankAlias>& bank_aliases();

// The words of a name: lower case, the Portuguese accents folded, any other
// letter or digit kept, everything else a word break.
std::vector<std::string> name_words(std::string_view text);

struct BankMatch {
    std::string_view name;
    std::string_view colour;
};

// The first row one of whose aliases occurs in the name as a run of whole words.
std::optional<BankMatch> bank_alias(std::string_view name);

// "#" and six hexadecimal digits (case kept) from a loosely written colour, or "".
std::string bank_colour(std::string_view text);

struct BankLabel {
    std::string name;    // may be empty
    std::string colour;  // #RRGGBB or ""
};

// The name and colour of one item from its connector's name and colour and its
// accounts' names. Items linked through the provider's personal aggregator are
// named after their accounts.
BankLabel bank_label(std::string_view connector_name, std::string_view connector_colour,
                     const std::vector<std::string>& account_names);

}  // namespace tovel::organizer
