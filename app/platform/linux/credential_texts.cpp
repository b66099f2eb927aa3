// The credential store's texts and size rule, shared by every store.
#include <array>
#include <utility>

#include "platform/credentials.h"

namespace tovel::platform {

std::string windows_error_text(std::uint32_t code) {
    static constexpr std::array<std::pair<std::uint32_t, std::string_view>, 5> kNames{{
        {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER"},
        {ERROR_INVALID_FLAGS, "ERROR_INVALID_FLAGS"},
        {ERROR_NOT_FOUND, "ERROR_NOT_FOUND"},
        {ERROR_NO_SUCH_LOGON_SESSION, "ERROR_NO_SUCH_LOGON_SESSION"},
        {ERROR_BAD_USERNAME, "ERROR_BAD_USERNAME"},
    }};
    for (const auto& [number, name] : kNames)
        if (number == code) return "Windows " + std::string(name);
    return "Windows error code " + std::to_string(code);
}

std::string no_store_access_text() {
    return "Couldn't access platform secure storage: " +
           windows_error_text(ERROR_NO_SUCH_LOGON_SESSION);
}

std::string store_failure_text(std::string_view detail) {
    return "Platform secure storage failure: " + std::string(detail);
}

std::string value_too_long_text() {
    return "Attribute 'password encoded as UTF-16' is longer than platform limit of " +
           std::to_string(kCredentialValueBytes) + " chars";
}

std::size_t utf16_units(std::string_view s) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        std::size_t length = 1;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        bool whole = i + length <= s.size();
        for (std::size_t k = 1; whole && k < length; ++k)
            whole = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (!whole) length = 1;
        // Four bytes are a character outside the Basic Multilingual Plane: a surrogate pair.
        units += length == 4 ? 2 : 1;
        i += length;
    }
    return units;
}

std::optional<std::string> check_value_size(std::string_view value) {
    if (utf16_units(value) * 2 > kCredentialValueBytes) return value_too_long_text();
    return std::nullopt;
}

}  // namespace tovel::platform
