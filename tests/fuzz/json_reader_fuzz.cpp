// The strict reader and the stores read through it: no crash, and noting the
// repeated keys never changes the document that is read.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/plan.h"
#include "agent/recap.h"
#include "core/daily.h"
#include "core/json.h"

using tovel::core::DuplicateKeys;
using tovel::core::DuplicateKeySet;
using tovel::core::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    DuplicateKeySet twice;
    auto noted = tovel::core::parse_json(text, twice);
    auto plain = tovel::core::parse_json(text);
    if (noted.has_value() != plain.has_value()) std::abort();
    if (noted) {
        if (tovel::core::json_text(*noted) != tovel::core::json_text(*plain)) std::abort();
        // Refusing repeats fails exactly when some were noted.
        if (tovel::core::parse_json(text, DuplicateKeys::reject).has_value() != twice.empty())
            std::abort();
        const Json copy = *noted;  // a copy and its text stay within the depth limit
        (void)copy.dump();
    }
    (void)tovel::recap::parse_history(text);
    (void)tovel::plan::read_plan_usage(text);
    (void)tovel::core::daily::read_seen(text);
    return 0;
}
