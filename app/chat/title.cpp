#include <array>

#include "chat/chat.h"

namespace tovel::chat {

namespace {

// Quotation marks, number sign, apostrophe, asterisk, full stop, backtick,
// curly quotation marks and the blank.
constexpr std::array<std::string_view, 9> kTitleMarks = {"\"", "#",      "'",      "*", ".",
                                                         "`",  "\u201C", "\u201D", " "};

std::string_view trim_marks(std::string_view text) {
    for (bool again = true; again;) {
        again = false;
        for (std::string_view mark : kTitleMarks) {
            if (text.starts_with(mark)) {
                text.remove_prefix(mark.size());
                again = true;
            }
        }
    }
    for (bool again = true; again;) {
        again = false;
        for (std::string_view mark : kTitleMarks) {
            if (text.ends_with(mark)) {
                text.remove_suffix(mark.size());
                again = true;
            }
        }
    }
    return text;
}

constexpr std::size_t kTitleChars = 60;
constexpr std::size_t kTitleInputChars = 600;

}  // namespace

std::string clean_title(std::string_view answer) {
    std::string_view line;
    for (std::size_t at = 0; at <= answer.size();) {
        std::size_t end = answer.find('\n', at);
        if (end == std::string_view::npos) end = answer.size();
        line = trim_space(answer.substr(at, end - at));
        if (!line.empty()) break;
        at = end + 1;
    }
    std::string_view title = trim_marks(line);
    for (std::string_view prefix : {"T\u00EDtulo:", "Titulo:", "Title:"}) {
        if (title.starts_with(prefix)) title = trim_marks(title.substr(prefix.size()));
    }
    return first_chars(title, kTitleChars);
}

std::string title_request(std::string_view question, std::string_view answer) {
    return "Give this conversation a short title: 2 to 5 words, in the language of the question, "
           "no quotes, no "
           "final period. Reply with the title only, nothing else.\n\nQuestion: " +
           first_chars(question, kTitleInputChars) +
           "\n\nAnswer: " + first_chars(answer, kTitleInputChars);
}

bool can_search(std::string_view provider, const ReadSecret& read_secret) {
    if (is_openai_compatible_provider(provider)) return false;
    const bool anthropic = read_secret("anthropic-api-key").has_value();
    const bool google = read_secret("gemini-api-key").has_value();
    const bool gemini_route = google && (provider == "gemini" || !anthropic);
    if (gemini_route) return !gemini::grounding_refused();
    return anthropic;
}

}  // namespace tovel::chat
