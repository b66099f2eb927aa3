// Server addresses as the user types them: a normal form reads back as itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "chat/local_chat.h"

namespace local_chat = tovel::local_chat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view typed(reinterpret_cast<const char*>(data), size);
    auto once = local_chat::check_server_address(typed);
    if (!once) return 0;
    for (const std::string& again : {once->href(), local_chat::without_trailing_slash(*once)}) {
        auto twice = local_chat::check_server_address(again);
        if (!twice || twice->href() != once->href()) std::abort();
    }
    return 0;
}
