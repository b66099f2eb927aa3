#pragma once
// A registry in memory whose writes a test can make fail.
#include <map>
#include <mutex>
#include <set>

#include "platform/registry.h"

namespace tovel::platform::fake {

class FakeRegistry : public Registry {
  public:
    std::expected<void, std::string> set_dword(std::string_view key, std::string_view name,
                                               std::uint32_t data) override {
        return put(key, name, data);
    }
    std::expected<void, std::string> set_string(std::string_view key, std::string_view name,
                                                std::string_view data) override {
        return put(key, name, std::string(data));
    }
    std::expected<void, std::string> delete_value(std::string_view key,
                                                  std::string_view name) override {
        std::lock_guard lock(mutex_);
        ++changes_;
        if (failing_.contains(std::string(name)))
            return std::unexpected(std::string("Access is denied."));
        values_.erase({std::string(key), std::string(name)});
        return {};
    }
    std::expected<void, std::string> delete_key(std::string_view key) override {
        std::lock_guard lock(mutex_);
        ++changes_;
        std::erase_if(values_, [&](const auto& v) { return v.first.first == key; });
        return {};
    }
    std::optional<RegistryValue> value(std::string_view key, std::string_view name) override {
        std::lock_guard lock(mutex_);
        auto it = values_.find({std::string(key), std::string(name)});
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }

    // Every change of a value of that name fails.
    void fail_value(std::string name) {
        std::lock_guard lock(mutex_);
        failing_.insert(std::move(name));
    }
    int changes() {
        std::lock_guard lock(mutex_);
        return changes_;
    }

  private:
    std::expected<void, std::string> put(std::string_view key, std::string_view name,
                                         RegistryValue data) {
        std::lock_guard lock(mutex_);
        ++changes_;
        if (failing_.contains(std::string(name)))
            return std::unexpected(std::string("Access is denied."));
        values_[{std::string(key), std::string(name)}] = std::move(data);
        return {};
    }

    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, RegistryValue> values_;
    std::set<std::string> failing_;
    int changes_ = 0;
};

}  // namespace tovel::platform::fake
