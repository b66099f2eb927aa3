#pragma once
// A credential store in memory, with the size rule of the real one and
// failures that tests inject as Windows error numbers.
#include <map>
#include <mutex>
#include <optional>

#include "platform/credentials.h"

namespace tovel::platform::fake {

class FakeCredentials : public Credentials {
  public:
    std::expected<std::optional<std::string>, std::string> read(
        const CredentialEntry& entry) override {
        std::lock_guard lock(mutex_);
        ++calls_;
        if (auto once = one_off()) return std::unexpected(*once);
        if (fail_code_ == ERROR_NOT_FOUND) return std::optional<std::string>{};
        if (auto failed = failure()) return std::unexpected(*failed);
        auto it = values_.find(entry.target());
        if (it == values_.end()) return std::optional<std::string>{};
        return std::optional<std::string>{it->second};
    }
    std::expected<void, std::string> write(const CredentialEntry& entry,
                                           std::string_view value) override {
        if (auto too_long = check_value_size(value)) return std::unexpected(*too_long);
        std::lock_guard lock(mutex_);
        ++calls_;
        if (auto once = one_off()) return std::unexpected(*once);
        if (fail_code_) return std::unexpected(failure_text());
        values_[entry.target()] = std::string(value);
        return {};
    }
    std::expected<void, std::string> remove(const CredentialEntry& entry) override {
        std::lock_guard lock(mutex_);
        ++calls_;
        if (auto once = one_off()) return std::unexpected(*once);
        if (fail_code_ == ERROR_NOT_FOUND) return {};
        if (auto failed = failure()) return std::unexpected(*failed);
        values_.erase(entry.target());
        return {};
    }

    // Every later call fails as the Windows store does with that error
    // number (ERROR_NOT_FOUND is no entry to a read or a deletion); nothing:
    // calls work again.
    void fail_with(std::optional<std::uint32_t> code) {
        std::lock_guard lock(mutex_);
        fail_code_ = code;
    }
    // Only the n-th call from now (1 is the next) fails, with that error number.
    void fail_call(int n, std::uint32_t code) {
        std::lock_guard lock(mutex_);
        one_off_[calls_ + n] = code;
    }
    // The stored value by target name ("github-token.br.haldenvoss.tovel").
    std::optional<std::string> stored(const std::string& target) const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(target);
        return it == values_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void put(const std::string& target, std::string value) {
        std::lock_guard lock(mutex_);
        values_[target] = std::move(value);
    }
    // Calls that reached the store.
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    std::optional<std::string> failure() const {
        if (!fail_code_) return std::nullopt;
        return failure_text();
    }
    std::string failure_text() const { return failure_text(*fail_code_); }
    static std::string failure_text(std::uint32_t code) {
        if (code == ERROR_NO_SUCH_LOGON_SESSION) return no_store_access_text();
        return store_failure_text(windows_error_text(code));
    }
    std::optional<std::string> one_off() {
        auto it = one_off_.find(calls_);
        if (it == one_off_.end()) return std::nullopt;
        const std::uint32_t code = it->second;
        one_off_.erase(it);
        return failure_text(code);
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
    std::optional<std::uint32_t> fail_code_;
    std::map<int, std::uint32_t> one_off_;
    int calls_ = 0;
};

}  // namespace tovel::platform::fake
