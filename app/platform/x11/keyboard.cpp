// The keyboard layouts of the X server: the groups of its keymap, compiled
// with libxkbcommon from the rules, model, layouts, variants and options the
// server announces on its root window (what setxkbmap sets). A layout is a
// group's index; a scan code is the key's evdev code (the X key code less 8),
// which matches the PC scan code on the main block.
#include "platform/keyboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>

#include "platform/input.h"

namespace tovel::platform {

namespace {

// The places of the keys whose virtual key names a place, not a character.
std::uint32_t pc_place(std::uint32_t vk) {
    static const std::map<std::uint32_t, std::uint32_t> kPlaces = {
        {VK_ESCAPE, 1},    {VK_SPACE, 57},     {VK_OEM_MINUS, 12}, {VK_OEM_PLUS, 13},  {VK_OEM_4, 26},
        {VK_OEM_6, 27},    {VK_OEM_1, 39},     {VK_OEM_7, 40},     {VK_OEM_3, 41},     {VK_OEM_5, 43},
        {VK_OEM_COMMA, 51}, {VK_OEM_PERIOD, 52}, {VK_OEM_2, 53},   {VK_OEM_102, 86},
    };
    if (vk >= 0x70 && vk <= 0x79) return 59 + (vk - 0x70);  // F1..F10
    auto it = kPlaces.find(vk);
    return it == kPlaces.end() ? 0 : it->second;
}

void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// The keysyms' UTF-8 from libxkbcommon, as UTF-16 (it writes valid UTF-8 only).
std::u16string utf16_of(const char* s) {
    std::u16string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p;) {
        char32_t c = *p;
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c &= more == 3 ? 0x07 : more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F;
        ++p;
        for (; more > 0 && *p; --more, ++p) c = (c << 6) | (*p & 0x3F);
        append_utf16(out, c);
    }
    return out;
}

class XKeyboard : public Keyboard {
  public:
    explicit XKeyboard(std::string display) : display_(std::move(display)) {}
    ~XKeyboard() override {
        if (keymap_) xkb_keymap_unref(keymap_);
        if (context_) xkb_context_unref(context_);
        if (display_conn_) XCloseDisplay(display_conn_);
    }

    std::vector<KeyboardLayout> layouts(std::size_t room) override {
        std::lock_guard lock(mutex_);
        refresh();  // the user may have changed layouts since the last look
        std::vector<KeyboardLayout> out;
        if (!keymap_) return out;
        const xkb_layout_index_t n = xkb_keymap_num_layouts(keymap_);
        for (xkb_layout_index_t i = 0; i < n && out.size() < room; ++i) out.push_back(i);
        return out;
    }

    std::uint32_t scan_code(std::uint32_t vk, KeyboardLayout layout) override {
        std::lock_guard lock(mutex_);
        if (!keymap_) return 0;
        const auto group = static_cast<xkb_layout_index_t>(layout);
        // Letters and digits sit where the layout puts them (German Z is US Y).
        xkb_keysym_t want = XKB_KEY_NoSymbol;
        if (vk >= 'A' && vk <= 'Z') want = XKB_KEY_a + (vk - 'A');
        if (vk >= '0' && vk <= '9') want = XKB_KEY_0 + (vk - '0');
        if (want != XKB_KEY_NoSymbol) {
            for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap_); kc <= xkb_keymap_max_keycode(keymap_); ++kc) {
                const xkb_keysym_t* syms = nullptr;
                for (xkb_level_index_t level = 0; level < 2; ++level) {
                    const int n = xkb_keymap_key_get_syms_by_level(keymap_, kc, group, level, &syms);
                    if (n > 0 && std::find(syms, syms + n, want) != syms + n && kc >= 8) return kc - 8;
                }
            }
        }
        const std::uint32_t place = pc_place(vk);
        return place && xkb_keymap_num_levels_for_key(keymap_, place + 8, group) > 0 ? place : 0;
    }

    int to_unicode(std::uint32_t, std::uint32_t scan, const KeyStates& states, std::span<char16_t> out,
                   KeyboardLayout layout) override {
        std::lock_guard lock(mutex_);
        if (!keymap_ || out.empty() || scan == 0) return 0;
        xkb_state* state = xkb_state_new(keymap_);
        if (!state) return 0;
        xkb_state* plain = xkb_state_new(keymap_);
        if (!plain) {
            xkb_state_unref(state);
            return 0;
        }
        auto mask = [&](std::uint32_t vk, const char* name) {
            const xkb_mod_index_t i = xkb_keymap_mod_get_index(keymap_, name);
            return (states[vk] & 0x80) && i != XKB_MOD_INVALID ? xkb_mod_mask_t{1} << i : 0;
        };
        const xkb_mod_mask_t shift = mask(VK_SHIFT, XKB_MOD_NAME_SHIFT);
        const xkb_mod_mask_t ctrl_alt = mask(VK_CONTROL, XKB_MOD_NAME_CTRL) | mask(VK_MENU, XKB_MOD_NAME_ALT);
        const auto group = static_cast<xkb_layout_index_t>(layout);
        xkb_state_update_mask(state, shift | ctrl_alt, 0, 0, 0, 0, group);
        xkb_state_update_mask(plain, shift, 0, 0, 0, 0, group);
        const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, scan + 8);
        const xkb_keysym_t without = xkb_state_key_get_one_sym(plain, scan + 8);
        xkb_state_unref(plain);
        xkb_state_unref(state);
        // X clients take no text from a key pressed with Ctrl or Alt; only a
        // level of the layout's own for them (as some layouts give Ctrl+Alt) types.
        if (ctrl_alt != 0 && sym == without) return 0;
        char utf8[64] = {};
        xkb_keysym_to_utf8(sym, utf8, sizeof utf8);
        const std::u16string text = utf16_of(utf8);
        const std::size_t n = std::min(text.size(), out.size());
        std::copy_n(text.begin(), n, out.begin());
        return static_cast<int>(n);
    }

  private:
    void refresh() {
        if (!display_conn_) display_conn_ = XOpenDisplay(display_.empty() ? nullptr : display_.c_str());
        if (!display_conn_) return;
        if (!context_) context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (!context_) return;
        auto names = server_names();
        if (!names) return;
        // Compiling a keymap takes a while; the names tell whether the layouts changed.
        if (keymap_ && *names == names_) return;
        names_ = *names;
        const xkb_rule_names rmlvo{(*names)[0].c_str(), (*names)[1].c_str(), (*names)[2].c_str(),
                                   (*names)[3].c_str(), (*names)[4].c_str()};
        xkb_keymap* fresh = xkb_keymap_new_from_names(context_, &rmlvo, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!fresh) return;
        if (keymap_) xkb_keymap_unref(keymap_);
        keymap_ = fresh;
    }

    // The five names of _XKB_RULES_NAMES: rules, model, layouts, variants, options.
    std::optional<std::array<std::string, 5>> server_names() {
        const Atom atom = XInternAtom(display_conn_, "_XKB_RULES_NAMES", True);
        if (atom == None) return std::nullopt;
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_conn_, DefaultRootWindow(display_conn_), atom, 0, 1024, False, XA_STRING, &type,
                               &format, &n, &after, &data) != Success || !data || format != 8) {
            if (data) XFree(data);
            return std::nullopt;
        }
        std::array<std::string, 5> out;
        std::size_t field = 0;
        for (unsigned long i = 0; i < n && field < out.size(); ++i) {
            if (data[i] == 0) {
                ++field;
            } else {
                out[field] += static_cast<char>(data[i]);
            }
        }
        XFree(data);
        return out;
    }

    std::string display_;
    std::mutex mutex_;
    Display* display_conn_ = nullptr;
    std::array<std::string, 5> names_;  // of the keymap compiled last
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
};

}  // namespace

std::unique_ptr<Keyboard> system_keyboard(std::string display) { return std::make_unique<XKeyboard>(std::move(display)); }

}  // namespace tovel::platform
