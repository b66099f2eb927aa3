#pragma once
// The interface language and the native text lookup: English texts in the code,
// shown in Brazilian Portuguese unless the user chose English.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/json.h"

namespace tovel::core {

// True exactly when the settings' `language` is "en". Start-up and the settings
// save set it; every lookup reads it afresh, from any thread.
bool english_ui();
void set_english_ui(bool english);

// A placeholder name (without braces) and the value that replaces "{name}".
using TextPair = std::pair<std::string_view, std::string_view>;

// The Portuguese form of `english` from the carried catalogues (a plural entry
// gives its "other" form), or `english` itself when the interface is English or
// the catalogues lack the text. Then each pair, in order, replaces every
// "{name}" in the result. Never fails; callable from any thread.
std::string tr(std::string_view english, std::span<const TextPair> pairs);
inline std::string tr(std::string_view english, std::initializer_list<TextPair> pairs = {}) {
    return tr(english, std::span<const TextPair>(pairs.begin(), pairs.size()));
}

// Each pair, in order, replaces every "{name}" of `text` by its value, left to
// right; a value holding a later pair's placeholder is filled by that pair too.
std::string fill_placeholders(std::string text, std::span<const TextPair> pairs);

// Whether this process has built its lookup table yet (it is built by the first
// lookup that needs it, never while the interface is English).
bool text_catalogue_loaded();

// One catalogue document as carried in the program: its source file name and
// its JSON text. Generated at build time from the folder of catalogue sources.
struct CatalogueDocument {
    std::string_view name;
    std::string_view json;
};
std::span<const CatalogueDocument> catalogue_documents();

// The lookup table: each entry of the documents' `strings` objects by its exact
// English text; a later document's entry replaces an earlier one of the same key.
// A document that does not parse adds nothing.
class TextCatalogue {
public:
    static TextCatalogue load(std::span<const CatalogueDocument> documents);

    // The entry's "pt-BR" text (a plural object gives its "other" text), else `english`.
    std::string portuguese(std::string_view english) const;
    std::size_t size() const { return table_.size(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, Json, Hash, std::equal_to<>> table_;
};

}  // namespace tovel::core
