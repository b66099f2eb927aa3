#pragma once
// Test helpers of the integrations: stored keys as the fetchers read them,
// and the services' recorded answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "feeds/fetchers.h"
#include "support/temp_env.h"

namespace tovel::feeds::testkit {

class Keys {
  public:
    void set(std::map<std::string, std::string> values) {
        std::lock_guard lock(m_);
        values_ = std::move(values);
    }
    ReadSecret reader() {
        return [this](std::string_view name) -> std::optional<std::string> {
            std::lock_guard lock(m_);
            auto it = values_.find(std::string(name));
            if (it == values_.end()) return std::nullopt;
            return it->second;
        };
    }

  private:
    std::mutex m_;
    std::map<std::string, std::string> values_;
};

// One named answer of a fixture file (checked against the services' typings).
inline core::Json fixture(const std::string& file, const std::string& name) {
    auto all = core::parse_json(test::read_file(std::filesystem::path(TOVEL_API_FIXTURES) / file));
    if (!all || !all->contains(name)) {
        ADD_FAILURE() << file << " has no " << name;
        return core::Json();
    }
    return (*all)[name];
}

}  // namespace tovel::feeds::testkit
