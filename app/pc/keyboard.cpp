#include "pc/keyboard.h"

#include <array>
#include <charconv>
#include <utility>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"
#include "pc/names.h"
#include "pc/sensitive.h"
#include "pc/windows.h"

namespace tovel::pc {

namespace {

using std::chrono::milliseconds;

constexpr std::uint16_t VK_BACK = 0x08;
constexpr std::uint16_t VK_TAB = 0x09;
constexpr std::uint16_t VK_RETURN = 0x0D;
constexpr std::uint16_t VK_SHIFT = 0x10;
constexpr std::uint16_t VK_CONTROL = 0x11;
constexpr std::uint16_t VK_MENU = 0x12;
constexpr std::uint16_t VK_ESCAPE = 0x1B;
constexpr std::uint16_t VK_SPACE = 0x20;
constexpr std::uint16_t VK_PRIOR = 0x21;
constexpr std::uint16_t VK_NEXT = 0x22;
constexpr std::uint16_t VK_END = 0x23;
constexpr std::uint16_t VK_HOME = 0x24;
constexpr std::uint16_t VK_LEFT = 0x25;
constexpr std::uint16_t VK_UP = 0x26;
constexpr std::uint16_t VK_RIGHT = 0x27;
constexpr std::uint16_t VK_DOWN = 0x28;
constexpr std::uint16_t VK_DELETE = 0x2E;
constexpr std::uint16_t VK_LWIN = 0x5B;
constexpr std::uint16_t VK_F1 = 0x70;

constexpr std::array<std::pair<std::string_view, std::uint16_t>, 29> kNamedKeys{{
    {"ctrl", VK_CONTROL},  {"control", VK_CONTROL}, {"shift", VK_SHIFT},    {"alt", VK_MENU},
    {"win", VK_LWIN},      {"windows", VK_LWIN},    {"enter", VK_RETURN},   {"return", VK_RETURN},
    {"tab", VK_TAB},       {"esc", VK_ESCAPE},      {"escape", VK_ESCAPE},  {"space", VK_SPACE},
    {"espaco", VK_SPACE},  {"espaço", VK_SPACE},    {"backspace", VK_BACK}, {"del", VK_DELETE},
    {"delete", VK_DELETE}, {"home", VK_HOME},       {"end", VK_END},        {"pageup", VK_PRIOR},
    {"pagedown", VK_NEXT}, {"up", VK_UP},           {"cima", VK_UP},        {"down", VK_DOWN},
    {"baixo", VK_DOWN},    {"left", VK_LEFT},       {"esquerda", VK_LEFT},  {"right", VK_RIGHT},
    {"direita", VK_RIGHT},
}};

constexpr milliseconds kSettleWhenInFront{120};
constexpr milliseconds kSettleAfterSwitch{700};
constexpr milliseconds kSettleAfterRetry{250};

std::string not_brought_text() {
    return core::tr("That window couldn't be brought to the front, so nothing was typed.");
}

// The text's characters; a byte that starts no valid sequence reads as U+FFFD.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto seq = core::utf8_sequence(text, at);
        if (seq.size == 0 || seq.valid != seq.size) {
            out.push_back(0xFFFD);
            at += seq.valid > 0 ? seq.valid : 1;
            continue;
        }
        const auto b = static_cast<unsigned char>(text[at]);
        char32_t c = seq.size == 1   ? b
                     : seq.size == 2 ? b & 0x1F
                     : seq.size == 3 ? b & 0x0F
                                     : b & 0x07;
        for (std::size_t k = 1; k < seq.size; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
        out.push_back(c);
        at += seq.size;
    }
    return out;
}

void tap(std::vector<InputRecord>& events, std::uint16_t vk) {
    events.push_back(key_press(vk));
    events.push_back(key_release(vk));
}

void type_unit(std::vector<InputRecord>& events, std::uint16_t unit) {
    events.push_back(unit_press(unit));
    events.push_back(unit_release(unit));
}

}  // namespace

std::optional<std::uint16_t> key_code(std::string_view name) {
    const std::string key = lower_case(trim_blanks(name));
    if (key.empty()) return std::nullopt;
    for (const auto& [n, vk] : kNamedKeys)
        if (n == key) return vk;
    if (key.size() > 1 && key[0] == 'f') {
        std::uint16_t number = 0;
        const char* end = key.data() + key.size();
        auto [ptr, ec] = std::from_chars(key.data() + 1, end, number);
        if (ec == std::errc() && ptr == end && number >= 1 && number <= 12)
            return static_cast<std::uint16_t>(VK_F1 - 1 + number);
        return std::nullopt;
    }
    if (key.size() == 1) {
        const char c = key[0];
        if (c >= 'a' && c <= 'z') return static_cast<std::uint16_t>(c - 'a' + 'A');
        if (c >= '0' && c <= '9') return static_cast<std::uint16_t>(c);
    }
    return std::nullopt;
}

std::expected<void, std::string> focus_target(InputDesk& desk, std::optional<WindowHandle> id,
                                              std::optional<std::string_view> name) {
    std::optional<WindowHandle> target;
    if (id) {
        auto found = find_window(desk, true, *id, std::nullopt);
        if (!found) return std::unexpected(window_not_found_text());
        target = found->handle;
    } else if (name && !trim_blanks(*name).empty()) {
        auto found = find_window(desk, false, 0, trim_blanks(*name));
        if (!found) return std::unexpected(window_not_found_text());
        target = found->handle;
    } else {
        target = desk.state.marked_front_window();
        if (!target) return {};
    }
    if (!desk.windows.is_window(*target)) return {};
    const WindowHandle before = desk.windows.foreground();
    bring_to_front(desk, *target);
    desk.sleep(before == *target ? kSettleWhenInFront : kSettleAfterSwitch);
    if (desk.windows.foreground() != *target) {
        bring_to_front(desk, *target);
        desk.sleep(kSettleAfterRetry);
        if (desk.windows.foreground() != *target) return std::unexpected(not_brought_text());
    }
    desk.state.mark_front_window(*target);
    return {};
}

std::expected<void, std::string> press_ctrl_letter(InputDesk& desk, char letter,
                                                   std::optional<WindowHandle> id,
                                                   std::optional<std::string_view> name) {
    if (auto focused = focus_target(desk, id, name); !focused) return focused;
    const auto key = static_cast<std::uint16_t>(letter - 'a' + 'A');
    const InputRecord events[] = {key_press(VK_CONTROL), key_press(key), key_release(key),
                                  key_release(VK_CONTROL)};
    send_inputs(desk, events);
    record_own_input(desk);
    return {};
}

std::expected<void, std::string> pc_keys(InputDesk& desk, std::string_view combo) {
    std::vector<std::uint16_t> keys;
    for (std::size_t at = 0;;) {
        const std::size_t plus = combo.find('+', at);
        auto vk = key_code(combo.substr(at, plus == std::string_view::npos ? plus : plus - at));
        if (!vk) return std::unexpected("unknown keys: " + std::string(combo));
        keys.push_back(*vk);
        if (plus == std::string_view::npos) break;
        at = plus + 1;
    }
    std::vector<InputRecord> events;
    for (std::uint16_t vk : keys) events.push_back(key_press(vk));
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) events.push_back(key_release(*it));
    send_inputs(desk, events);
    record_own_input(desk);
    return {};
}

std::expected<void, std::string> pc_type(InputDesk& desk, std::string_view text,
                                         std::optional<WindowHandle> id,
                                         std::optional<std::string_view> name, bool here) {
    if (guard_sensitive_text(text)) return std::unexpected(sensitive_text_refusal());
    if (!here)
        if (auto focused = focus_target(desk, id, name); !focused) return focused;
    const std::vector<char32_t> chars = code_points(text);
    std::vector<InputRecord> events;
    events.reserve(chars.size() * 2);
    for (std::size_t at = 0; at < chars.size(); ++at) {
        const char32_t c = chars[at];
        if (c == U'\r' && at + 1 < chars.size() && chars[at + 1] == U'\n') continue;  // CR LF is LF
        if (c == U'\t') {
            tap(events, VK_TAB);
        } else if (c == U'\n') {
            tap(events, VK_RETURN);
        } else if (c > 0xFFFF) {
            type_unit(events, static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
            type_unit(events, static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            type_unit(events, static_cast<std::uint16_t>(c));
        }
    }
    // An empty text only focuses; there is no input of the program's to tell apart.
    if (events.empty()) return {};
    send_inputs(desk, events);
    record_own_input(desk);
    return {};
}

std::expected<void, std::string> pc_ctrl(InputDesk& desk, std::string_view letter,
                                         std::optional<WindowHandle> id,
                                         std::optional<std::string_view> name) {
    const std::string lower = lower_case(letter);
    if (lower != "c" && lower != "v") return std::unexpected(std::string("only Ctrl+V and Ctrl+C"));
    return press_ctrl_letter(desk, lower[0], id, name);
}

}  // namespace tovel::pc
