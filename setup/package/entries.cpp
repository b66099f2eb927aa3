#include "entries.h"

namespace tovel::package {

namespace {

// The string escapes of a desktop entry's value.
std::string unescape_value(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        switch (v[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                out += '\\';
                out += v[i];
        }
    }
    return out;
}

std::optional<std::string_view> main_exec(std::string_view text) {
    bool in_main = false;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with('[')) {
            in_main = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!in_main || eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        while (key.ends_with(' ')) key.remove_suffix(1);
        if (key != "Exec") continue;
        std::string_view value = line.substr(eq + 1);
        while (value.starts_with(' ')) value.remove_prefix(1);
        return value;
    }
    return std::nullopt;
}

}  // namespace

std::string exec_word(std::string_view program) {
    // Inside the quotes '"', '`', '$' and '\' take a backslash; '%' is
    // doubled (field codes); then the value's own escapes apply to it all.
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> entry_program(std::string_view entry_text) {
    const auto exec = main_exec(entry_text);
    if (!exec) return std::nullopt;
    const std::string value = unescape_value(*exec);
    std::string word;
    if (value.starts_with('"')) {
        std::size_t i = 1;
        for (; i < value.size() && value[i] != '"'; ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            word += value[i];
        }
        if (i == value.size()) return std::nullopt;  // no closing quote
    } else {
        for (char c : value) {
            if (c == ' ' || c == '\t') break;
            word += c;
        }
    }
    if (word.empty()) return std::nullopt;
    // "%%" is a plain '%'.
    std::string plain;
    for (std::size_t i = 0; i < word.size(); ++i) {
        plain += word[i];
        if (word[i] == '%' && i + 1 < word.size() && word[i + 1] == '%') ++i;
    }
    return plain;
}

std::string desktop_entry(const std::filesystem::path& program) {
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Version=1.4\n";
    text += "Name=Tovel\n";
    text += "Exec=" + exec_word(program.string()) + "\n";
    text += "Icon=" + std::string(kIconName) + "\n";
    text += "Terminal=false\n";
    text += "Categories=Utility;\n";
    text += "StartupNotify=true\n";
    text += "StartupWMClass=" + std::string(kWindowClass) + "\n";
    return text;
}

}  // namespace tovel::package
