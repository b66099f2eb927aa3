// The reasoning filter of local chat answers: what it keeps holds no closing
// tag and reads back as itself, and what streams shows no tag at all.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "chat/local_chat.h"
#include "core/http.h"

namespace local_chat = tovel::local_chat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The stream decodes what the server sends as UTF-8 before the filter sees it.
    const std::string decoded = tovel::core::http::decode_utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string_view text = decoded;
    const std::string answer = local_chat::strip_think(text);
    if (answer.find("</think>") != std::string::npos) std::abort();
    if (local_chat::strip_think(answer) != answer) std::abort();
    // A few splits of the stream: the text shown so far never holds a tag.
    for (std::size_t cut : {text.size() / 3, text.size() / 2, text.size()}) {
        const std::string shown = local_chat::visible_text(text.substr(0, cut));
        if (shown.find("<think>") != std::string::npos ||
            shown.find("</think>") != std::string::npos)
            std::abort();
    }
    return 0;
}
