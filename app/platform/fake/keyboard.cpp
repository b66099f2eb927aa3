#include "platform/fake/keyboard.h"

#include <algorithm>

#include "platform/input.h"

namespace tovel::platform::fake {

namespace {

// Scan codes of the keys' places on a PC keyboard; the same on every layout here.
std::uint32_t place_of(std::uint32_t vk) {
    static const std::map<std::uint32_t, std::uint32_t> kPlaces = [] {
        std::map<std::uint32_t, std::uint32_t> m;
        const char* rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
        const std::uint32_t starts[] = {0x10, 0x1E, 0x2C};
        for (int r = 0; r < 3; ++r)
            for (std::uint32_t i = 0; rows[r][i]; ++i) m[static_cast<std::uint32_t>(rows[r][i])] = starts[r] + i;
        for (std::uint32_t d = 1; d <= 9; ++d) m['0' + d] = 0x01 + d;
        m['0'] = 0x0B;
        m[VK_ESCAPE] = 0x01, m[VK_SPACE] = 0x39, m[VK_OEM_MINUS] = 0x0C, m[VK_OEM_PLUS] = 0x0D;
        m[VK_OEM_4] = 0x1A, m[VK_OEM_6] = 0x1B, m[VK_OEM_1] = 0x27, m[VK_OEM_7] = 0x28, m[VK_OEM_3] = 0x29;
        m[VK_OEM_5] = 0x2B, m[VK_OEM_COMMA] = 0x33, m[VK_OEM_PERIOD] = 0x34, m[VK_OEM_2] = 0x35;
        m[VK_OEM_102] = 0x56;
        for (std::uint32_t f = 0; f < 10; ++f) m[0x70 + f] = 0x3B + f;
        return m;
    }();
    auto it = kPlaces.find(vk);
    return it == kPlaces.end() ? 0 : it->second;
}

bool down(const KeyStates& s, std::uint32_t vk) { return (s[vk] & 0x80) != 0; }

}  // namespace

FakeKeyboard::FakeKeyboard(std::vector<KeyboardLayout> installed) : installed_(std::move(installed)) {
    auto put = [this](KeyboardLayout l, std::uint32_t vk, std::u16string plain, std::u16string shifted = {}) {
        altgr_[{l, vk, false}] = {std::move(plain)};
        if (!shifted.empty()) altgr_[{l, vk, true}] = {std::move(shifted)};
    };
    // German: AltGr (Ctrl+Alt) on Q, E, M, the digits, ß, + and <.
    put(kLayoutGerman, 'Q', u"@");
    put(kLayoutGerman, 'E', u"\u20ac");
    put(kLayoutGerman, 'M', u"\u00b5");
    put(kLayoutGerman, '2', u"\u00b2");
    put(kLayoutGerman, '3', u"\u00b3");
    put(kLayoutGerman, '7', u"{");
    put(kLayoutGerman, '8', u"[");
    put(kLayoutGerman, '9', u"]");
    put(kLayoutGerman, '0', u"}");
    put(kLayoutGerman, VK_OEM_4, u"\\");
    put(kLayoutGerman, VK_OEM_PLUS, u"~");
    put(kLayoutGerman, VK_OEM_102, u"|");
    // Polish (programmers): the letters with diacritics.
    const std::pair<char, char16_t> polish[] = {{'A', u'\u0105'}, {'C', u'\u0107'}, {'E', u'\u0119'},
                                                {'L', u'\u0142'}, {'N', u'\u0144'}, {'O', u'\u00f3'},
                                                {'S', u'\u015b'}, {'X', u'\u017a'}, {'Z', u'\u017c'}};
    for (auto [vk, c] : polish) {
        const char16_t upper = c == u'\u00f3' ? u'\u00d3' : static_cast<char16_t>(c - 1);
        put(kLayoutPolish, static_cast<std::uint32_t>(vk), std::u16string(1, c), std::u16string(1, upper));
    }
    // Brazilian ABNT2.
    put(kLayoutBrazil, 'Q', u"/");
    put(kLayoutBrazil, 'W', u"?");
    put(kLayoutBrazil, 'E', u"\u00b0");
    put(kLayoutBrazil, 'C', u"\u20a2");
    put(kLayoutBrazil, '1', u"\u00b9");
    put(kLayoutBrazil, '2', u"\u00b2");
    put(kLayoutBrazil, '3', u"\u00b3");
    put(kLayoutBrazil, '4', u"\u00a3");
    put(kLayoutBrazil, '5', u"\u00a2");
    put(kLayoutBrazil, '6', u"\u00ac");
    put(kLayoutBrazil, VK_OEM_PLUS, u"\u00a7");
    put(kLayoutBrazil, VK_OEM_4, u"\u00aa");
    put(kLayoutBrazil, VK_OEM_6, u"\u00ba");
}

std::vector<KeyboardLayout> FakeKeyboard::layouts(std::size_t room) {
    std::lock_guard lock(mutex_);
    std::vector<KeyboardLayout> out = installed_;
    if (out.size() > room) out.resize(room);
    return out;
}

std::uint32_t FakeKeyboard::scan_code(std::uint32_t vk, KeyboardLayout) { return place_of(vk); }

int FakeKeyboard::to_unicode(std::uint32_t vk, std::uint32_t, const KeyStates& states, std::span<char16_t> out,
                             KeyboardLayout layout) {
    if (out.empty()) return 0;
    std::lock_guard lock(mutex_);
    if (std::ranges::find(installed_, layout) == installed_.end()) return 0;
    const bool shift = down(states, VK_SHIFT);
    std::u16string text;
    if (down(states, VK_CONTROL) && down(states, VK_MENU)) {
        auto it = altgr_.find({layout, vk, shift});
        if (it == altgr_.end()) return 0;
        if (it->second.dead) {
            out[0] = it->second.text.empty() ? u' ' : it->second.text[0];
            return -1;
        }
        text = it->second.text;
    } else if (down(states, VK_CONTROL) || down(states, VK_MENU)) {
        return 0;
    } else if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9') || vk == VK_SPACE) {
        char16_t c = static_cast<char16_t>(vk);
        if (vk >= 'A' && vk <= 'Z' && !shift) c = static_cast<char16_t>(c - 'A' + 'a');
        text = std::u16string(1, c);
    }
    const std::size_t n = std::min(text.size(), out.size());
    std::copy_n(text.begin(), n, out.begin());
    return static_cast<int>(n);
}

void FakeKeyboard::set_altgr(KeyboardLayout layout, std::uint32_t vk, bool shift, std::u16string text, bool dead) {
    std::lock_guard lock(mutex_);
    altgr_[{layout, vk, shift}] = {std::move(text), dead};
}

void FakeKeyboard::install(std::vector<KeyboardLayout> installed) {
    std::lock_guard lock(mutex_);
    installed_ = std::move(installed);
}

}  // namespace tovel::platform::fake
