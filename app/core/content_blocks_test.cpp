#include "core/content_blocks.h"

#include <gtest/gtest.h>

namespace tovel::core {
namespace {

TEST(TextBlocks, TakesTheTextsOfTextBlocksInOrder) {
    struct Case {
        const char* what;
        const char* content;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"text blocks in order",
         R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])",
         {"a", "b"}},
        {"other blocks skipped",
         R"([{"type":"server_tool_use","id":"s","name":"web_search","input":{}},
             {"type":"web_search_tool_result","content":[]},{"type":"text","text":"x","citations":null}])",
         {"x"}},
        {"a text block without a string text", R"([{"type":"text","text":5},{"type":"text"}])", {}},
        {"a type that is not the string text",
         R"([{"type":["text"],"text":"n"},{"text":"m"}])",
         {}},
        {"elements that are not objects", R"(["text",null,3,{"type":"text","text":""}])", {""}},
        {"not an array", R"("just a string")", {}},
        {"an object", R"({"type":"text","text":"t"})", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_blocks(Json::parse(c.content)), c.texts) << c.what;
    }
}

}  // namespace
}  // namespace tovel::core
