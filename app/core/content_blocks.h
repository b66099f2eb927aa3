#pragma once
// Reading the content blocks of Anthropic's messages, shared by the assistant
// chat and the coding agent's transcript reader.
#include <string>
#include <vector>

#include "core/json.h"

namespace tovel::core {

// The `text` of every element that is an object whose `type` is "text" and
// that has a string `text`, in order; anything else (also a `content` that is
// not an array) gives nothing.
std::vector<std::string> text_blocks(const Json& content);

}  // namespace tovel::core
