#include "core/content_blocks.h"

namespace tovel::core {

std::vector<std::string> text_blocks(const Json& content) {
    std::vector<std::string> texts;
    if (!content.is_array()) return texts;
    for (const Json& block : content) {
        if (!block.is_object()) continue;
        auto type = block.find("type");
        auto text = block.find("text");
        if (type == block.end() || *type != "text") continue;
        if (text != block.end() && text->is_string()) texts.push_back(text->get<std::string>());
    }
    return texts;
}

}  // namespace tovel::core
