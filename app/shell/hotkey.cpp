// The global-shortcut text form: modifiers first, the key last, joined by "+".
#include <algorithm>
#include <cctype>
#include <string>

#include "shell/shell.h"

namespace tovel::shell {

namespace {

std::string upper_trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::uint32_t modifier(const std::string& t) {
    if (t == "CTRL" || t == "CONTROL" || t == "CMDORCTRL" || t == "CMDORCONTROL" ||
        t == "COMMANDORCTRL" || t == "COMMANDORCONTROL")
        return Hotkey::kCtrl;
    if (t == "ALT" || t == "OPTION") return Hotkey::kAlt;
    if (t == "SHIFT") return Hotkey::kShift;
    if (t == "SUPER" || t == "META" || t == "CMD" || t == "COMMAND") return Hotkey::kSuper;
    return 0;
}

struct Named {
    const char* name;
    std::uint32_t vk;
};
constexpr Named kNamedKeys[] = {
    {"SPACE", 0x20},     {"ENTER", 0x0D},       {"TAB", 0x09},         {"BACKSPACE", 0x08},
    {"DELETE", 0x2E},    {"INSERT", 0x2D},      {"HOME", 0x24},        {"END", 0x23},
    {"PAGEUP", 0x21},    {"PAGEDOWN", 0x22},    {"LEFT", 0x25},        {"UP", 0x26},
    {"RIGHT", 0x27},     {"DOWN", 0x28},        {"ARROWLEFT", 0x25},   {"ARROWUP", 0x26},
    {"ARROWRIGHT", 0x27}, {"ARROWDOWN", 0x28},  {"ESCAPE", 0x1B},      {"ESC", 0x1B},
    {"BACKQUOTE", 0xC0}, {"BACKSLASH", 0xDC},   {"BRACKETLEFT", 0xDB}, {"BRACKETRIGHT", 0xDD},
    {"COMMA", 0xBC},     {"EQUAL", 0xBB},       {"MINUS", 0xBD},       {"PERIOD", 0xBE},
    {"QUOTE", 0xDE},     {"SEMICOLON", 0xBA},   {"SLASH", 0xBF},
};

std::uint32_t key_code(const std::string& t) {
    if (t.size() == 1 && t[0] >= 'A' && t[0] <= 'Z') return static_cast<std::uint32_t>(t[0]);
    if (t.size() == 1 && t[0] >= '0' && t[0] <= '9') return static_cast<std::uint32_t>(t[0]);
    if (t.size() >= 2 && t.size() <= 3 && t[0] == 'F' &&
        std::all_of(t.begin() + 1, t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        int n = std::stoi(t.substr(1));
        if (n >= 1 && n <= 24) return 0x70 + static_cast<std::uint32_t>(n - 1);
    }
    for (const auto& k : kNamedKeys)
        if (t == k.name) return k.vk;
    return 0;
}

}  // namespace

std::expected<Hotkey, std::string> parse_hotkey(std::string_view text) {
    Hotkey key;
    std::vector<std::string> tokens;
    size_t start = 0;
    while (true) {
        size_t plus = text.find('+', start);
        tokens.push_back(upper_trimmed(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        if (t.empty()) return std::unexpected("empty part in shortcut \"" + std::string(text) + "\"");
        bool last = i + 1 == tokens.size();
        if (!last) {
            std::uint32_t m = modifier(t);
            if (!m) return std::unexpected("unknown modifier " + t);
            key.modifiers |= m;
            continue;
        }
        key.vk = key_code(t);
        if (!key.vk) return std::unexpected("unknown key " + t);
    }
    return key;
}

}  // namespace tovel::shell
