#include "organizer/banks.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "core/utf8.h"

namespace tovel::organizer {
namespace {

std::string to_utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Only the accents Portuguese writes; ñ, å and the like stay themselves.
char32_t fold_accent(char32_t c) {
    if (c >= 0xE0 && c <= 0xE4) return U'a';
    if (c == 0xE7) return U'c';
    if (c >= 0xE8 && c <= 0xEB) return U'e';
    if (c >= 0xEC && c <= 0xEF) return U'i';
    if (c >= 0xF2 && c <= 0xF6) return U'o';
    if (c >= 0xF9 && c <= 0xFC) return U'u';
    return c;
}

bool letter_or_digit(char32_t c) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

// The first character in its full upper-case form, the rest as it is.
std::string capitalised(std::string_view text) {
    if (text.empty()) return {};
    const core::Utf8Char first = core::utf8_char_at(text, 0);
    icu::UnicodeString head(static_cast<UChar32>(first.value));
    head.toUpper(icu::Locale::getRoot());
    return to_utf8(head) + std::string(text.substr(first.length));
}

std::string lower_case(std::string_view text) {
    return to_utf8(icu::UnicodeString::fromUTF8(
                       icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
                       .toLower(icu::Locale::getRoot()));
}

}  // namespace

const std::vector<BankAlias>& bank_aliases() {
    static const std::vector<BankAlias> rows = {
        {{"itau"}, "Itaú", "#EC7000"},
        {{"inter"}, "Inter", "#FF7A00"},
        {{"nubank", "nu pagamentos", "ultravioleta"}, "Nubank", "#820AD1"},
        {{"bradesco"}, "Bradesco", "#CC092F"},
        {{"santander"}, "Santander", "#EC0000"},
        {{"banco do brasil", "bb"}, "Banco do Brasil", "#F9DD16"},
        {{"caixa"}, "Caixa", "#005CA9"},
        {{"c6"}, "C6 Bank", "#7A7A7A"},
        {{"picpay"}, "PicPay", "#21C25E"},
        {{"mercado pago", "mercadopago"}, "Mercado Pago", "#00B1EA"},
        {{"btg"}, "BTG Pactual", "#1D4E9E"},
        {{"xp"}, "XP", "#FFC709"},
        {{"sicoob"}, "Sicoob", "#00A091"},
        {{"sicredi"}, "Sicredi", "#3FA110"},
        {{"pagbank", "pagseguro"}, "PagBank", "#96C93D"},
        {{"neon"}, "Neon", "#00B4E6"},
        {{"original"}, "Banco Original", "#00A651"},
        {{"next"}, "Next", "#00E676"},
        {{"banrisul"}, "Banrisul", "#0067B1"},
        {{"safra"}, "Safra", "#2B4D8C"},
        {{"will bank", "willbank"}, "Will Bank", "#FFD900"},
        {{"pan"}, "Banco Pan", "#00AEEF"},
        {{"stone"}, "Stone", "#00A868"},
        {{"agibank"}, "Agibank", "#00A3E0"},
        {{"digio"}, "Digio", "#1E4DD8"},
    };
    return rows;
}

std::vector<std::string> name_words(std::string_view text) {
    const std::u32string lower = core::decode_valid_utf8(lower_case(text));
    std::vector<std::string> words;
    std::string word;
    for (char32_t c : lower) {
        c = fold_accent(c);
        if (letter_or_digit(c)) {
            core::append_utf8(word, c);
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::optional<BankMatch> bank_alias(std::string_view name) {
    const std::vector<std::string> words = name_words(name);
    for (const BankAlias& row : bank_aliases()) {
        for (std::string_view alias : row.aliases) {
            const std::vector<std::string> run = name_words(alias);
            if (run.empty() || run.size() > words.size()) continue;
            if (std::search(words.begin(), words.end(), run.begin(), run.end()) != words.end())
                return BankMatch{row.name, row.colour};
        }
    }
    return std::nullopt;
}

std::string bank_colour(std::string_view text) {
    std::string_view rest = core::trim_white_space(text);
    while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
    const bool hex = std::all_of(rest.begin(), rest.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    if (rest.size() != 6 || !hex) return {};
    // Appended, not "#" + text: GCC 12 at -O3 takes that for an overlapping copy.
    std::string colour = "#";
    colour.append(rest);
    return colour;
}

BankLabel bank_label(std::string_view connector_name, std::string_view connector_colour,
                     const std::vector<std::string>& account_names) {
    if (!connector_name.empty() && lower_case(connector_name).find("pluggy") == std::string::npos) {
        std::string colour = bank_colour(connector_colour);
        if (colour.empty()) {
            if (auto row = bank_alias(connector_name)) colour = std::string(row->colour);
        }
        return {std::string(connector_name), std::move(colour)};
    }
    for (const std::string& account : account_names) {
        if (auto row = bank_alias(account))
            return {std::string(row->name), std::string(row->colour)};
    }
    if (!account_names.empty() && !account_names.front().empty())
        return {capitalised(account_names.front()), {}};
    if (!connector_name.empty()) return {capitalised(connector_name), {}};
    return {};
}

}  // namespace tovel::organizer
