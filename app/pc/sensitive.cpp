#include "pc/sensitive.h"

#include <cstddef>
#include <vector>

#include "core/text.h"

namespace tovel::pc {

namespace {

// The checks look only at ASCII digits and separators, and every byte of a
// multi-byte character is neither, so reading bytes gives the same answer as
// reading characters.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool luhn_valid(const std::vector<int>& digits) {
    int sum = 0;
    bool doubled = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int value = *it;
        if (doubled) {
            value *= 2;
            if (value >= 10) value -= 9;
        }
        sum += value;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

bool holds_card_number(std::string_view text) {
    std::vector<int> group;
    auto checked = [&group] {
        const bool hit = group.size() >= 13 && group.size() <= 19 && luhn_valid(group);
        group.clear();
        return hit;
    };
    for (const char c : text) {
        if (is_digit(c))
            group.push_back(c - '0');
        else if (c != ' ' && c != '-' && c != '.' && checked())
            return true;
    }
    return checked();
}

bool holds_document_number(std::string_view text) {
    static constexpr std::string_view kPattern = "ddd.ddd.ddd-dd";
    if (text.size() < kPattern.size()) return false;
    for (std::size_t at = 0; at + kPattern.size() <= text.size(); ++at) {
        std::size_t k = 0;
        for (; k < kPattern.size(); ++k) {
            const char c = text[at + k];
            if (kPattern[k] == 'd' ? !is_digit(c) : c != kPattern[k]) break;
        }
        if (k == kPattern.size()) return true;
    }
    return false;
}

}  // namespace

bool guard_sensitive_text(std::string_view text) {
    return holds_card_number(text) || holds_document_number(text);
}

std::string sensitive_text_refusal() {
    return core::tr("Tovel doesn't type card numbers or documents.");
}

}  // namespace tovel::pc
