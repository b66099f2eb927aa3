// The lines of the second agent's program, as the plan-usage reader takes them
// from its pipe: no crash and no overflow, however deep a line nests.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "agent/codex_plan.h"
#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int out[2];
    int stop[2];
    if (::pipe(out) != 0) std::abort();
    if (::pipe(stop) != 0) std::abort();
    std::thread writer([&] {
        for (std::size_t at = 0; at < size;) {
            const ssize_t n = ::write(out[1], data + at, size - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(out[1]);
    });
    if (auto reply = tovel::codex_plan::read_codex_replies(out[0], stop[0])) {
        if (!reply->is_object()) std::abort();
        (void)tovel::core::json_text(*reply);
    }
    ::close(out[0]);  // a writer still blocked gets a broken pipe
    writer.join();
    ::close(stop[0]);
    ::close(stop[1]);
    return 0;
}
