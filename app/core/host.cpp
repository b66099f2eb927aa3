#include "core/host.h"

#include <locale.h>
#include <wctype.h>

namespace tovel::core {

namespace {

// Decodes one UTF-8 sequence at s[i]; false for a malformed one.
bool next_code_point(std::string_view s, size_t& i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    cp = len == 1 ? b0 : b0 & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
    return true;
}

// Unicode letters and digits, by the C.UTF-8 locale's classification.
bool unicode_alnum(char32_t cp) {
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc != static_cast<locale_t>(0) && iswalnum_l(static_cast<wint_t>(cp), loc);
}

}  // namespace

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size();) {
        char32_t cp = 0;
        if (!next_code_point(name, i, cp)) return false;
        bool ok = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
                  cp == '-' || cp == '/' || cp == ':' || cp == '_' || (cp >= 0x80 && unicode_alnum(cp));
        if (!ok) return false;
    }
    return true;
}

}  // namespace tovel::core
