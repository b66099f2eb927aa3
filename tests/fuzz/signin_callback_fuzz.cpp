// The sign-in redirect's request, as the loopback listener reads it: no crash,
// and a target is read only when the address parser takes it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/signin.h"
#include "core/url.h"

namespace signin = tovel::signin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    auto params = signin::parse_callback_request(request);
    if (!params) return 0;
    auto target = signin::request_target(request);
    if (!target || !tovel::core::url::parse("http://localhost" + *target)) std::abort();
    return 0;
}
