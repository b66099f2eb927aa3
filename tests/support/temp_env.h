#pragma once
// Test helpers: a temporary folder that APPDATA and LOCALAPPDATA point into
// (and that holds the pipe folders of a test build), a fixed local clock, and
// small file helpers.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace tovel::test {

class TempEnv {
public:
    TempEnv();
    ~TempEnv();
    TempEnv(const TempEnv&) = delete;
    TempEnv& operator=(const TempEnv&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path appdata() const { return root_ / "roaming"; }
    std::filesystem::path localappdata() const { return root_ / "local"; }

private:
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Sets an environment variable for the scope (nothing: unset it).
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Fixes the local clock for the scope.
class FixedClock {
public:
    explicit FixedClock(platform::LocalTime t);
    ~FixedClock();
    void set(platform::LocalTime t);

private:
    std::shared_ptr<platform::LocalTime> now_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);
std::vector<std::string> read_lines(const std::filesystem::path& p);
// Names of the entries of a folder, sorted.
std::vector<std::string> list_dir(const std::filesystem::path& dir);

}  // namespace tovel::test
