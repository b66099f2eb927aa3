#include "support/temp_env.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace tovel::test {

namespace fs = std::filesystem;

namespace {
std::optional<std::string> get(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
}
void put(const std::string& name, const std::optional<std::string>& v) {
    if (v) ::setenv(name.c_str(), v->c_str(), 1);
    else ::unsetenv(name.c_str());
}
}  // namespace

TempEnv::TempEnv() {
    std::string tmpl = (fs::temp_directory_path() / "tovel-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    fs::create_directories(appdata());
    fs::create_directories(localappdata());
    for (const auto& [name, value] : {std::pair<std::string, fs::path>{"APPDATA", appdata()},
                                      {"LOCALAPPDATA", localappdata()},
                                      {"USERPROFILE", root_ / "home"},
                                      {"TOVEL_TEST_PIPE_ROOT", root_}}) {
        saved_.emplace_back(name, get(name));
        put(name, value.string());
    }
    fs::create_directories(root_ / "home");
}

TempEnv::~TempEnv() {
    for (auto& [name, value] : saved_) put(name, value);
    std::error_code ec;
    // Restore write bits a test may have removed, then delete.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(get(name_)) {
    put(name_, value);
}
ScopedEnv::~ScopedEnv() { put(name_, old_); }

FixedClock::FixedClock(platform::LocalTime t) : now_(std::make_shared<platform::LocalTime>(t)) {
    auto now = now_;
    platform::set_local_clock_for_test([now] { return *now; });
}
FixedClock::~FixedClock() { platform::set_local_clock_for_test({}); }
void FixedClock::set(platform::LocalTime t) { *now_ = t; }

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> read_lines(const fs::path& p) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(p));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::vector<std::string> list_dir(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tovel::test
