#include "agent/pipe_protocol.h"

#include "platform/env.h"
#include "platform/identity.h"

namespace tovel::pipe_protocol {

namespace {

// The length of the valid UTF-8 character at the start of `text`, or, negated,
// the length of the invalid sequence there (at least 1).
int next_char(std::string_view text) {
    const auto b = static_cast<unsigned char>(text[0]);
    if (b < 0x80) return 1;
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF)
        len = 2;
    else if (b >= 0xE0 && b <= 0xEF)
        len = 3, lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    else if (b >= 0xF0 && b <= 0xF4)
        len = 4, lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    else
        return -1;
    for (int k = 1; k < len; ++k) {
        if (static_cast<size_t>(k) >= text.size()) return -k;
        const auto c = static_cast<unsigned char>(text[static_cast<size_t>(k)]);
        if (k == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) return -k;
    }
    return len;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const int n = next_char(text);
        if (n < 0) return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const int n = next_char(text);
        if (n > 0)
            out.append(text.substr(0, static_cast<size_t>(n)));
        else
            out.append("\xEF\xBF\xBD");
        text.remove_prefix(static_cast<size_t>(n > 0 ? n : -n));
    }
    return out;
}

std::string_view trim_white(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string pipe_name_for(const std::optional<std::string>& user_sid) {
    std::string name(kPipePrefix);
    if (user_sid) return name + *user_sid;
    if (auto user = platform::env_var("USERNAME"); user && is_valid_utf8(*user))
        return name + *user;
    return name + "user";
}

std::string hook_pipe_name() { return pipe_name_for(platform::current_user_sid()); }

}  // namespace tovel::pipe_protocol
