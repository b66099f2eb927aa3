#pragma once
// The current user's registry: keys by their paths under HKEY_CURRENT_USER
// ("Software\Microsoft\..."), with DWORD and string values. Key paths and
// value names are compared ignoring ASCII case, as Windows does. Linux has no
// registry: the stand-in keeps the values in a JSON file of its own, written
// whole and atomically after every change.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace tovel::platform {

// REG_DWORD or REG_SZ.
using RegistryValue = std::variant<std::uint32_t, std::string>;

class Registry {
  public:
    virtual ~Registry() = default;
    // Makes the key when it is missing.
    virtual std::expected<void, std::string> set_dword(std::string_view key, std::string_view name,
                                                       std::uint32_t data) = 0;
    virtual std::expected<void, std::string> set_string(std::string_view key, std::string_view name,
                                                        std::string_view data) = 0;
    // A value or key that is not there counts as deleted.
    virtual std::expected<void, std::string> delete_value(std::string_view key,
                                                          std::string_view name) = 0;
    // The key with all its values; a key that is not there counts as deleted.
    virtual std::expected<void, std::string> delete_key(std::string_view key) = 0;
    virtual std::optional<RegistryValue> value(std::string_view key, std::string_view name) = 0;
};

using FileWriter = std::function<std::error_code(const std::filesystem::path&, std::string_view)>;

// The stand-in over `file`. A file that does not parse is never overwritten:
// every change then fails.
std::unique_ptr<Registry> file_registry(std::filesystem::path file, FileWriter write);

}  // namespace tovel::platform
