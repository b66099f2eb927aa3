#include "core/page_paths.h"

#include <algorithm>

namespace tovel::core {

namespace {

// The tools whose target is a file the agent changed: the ones the island
// lists and counts lines of. A file an agent only read is not offered.
constexpr std::string_view kWritingTools[] = {"Write", "Edit", "MultiEdit", "NotebookEdit"};

std::string text_at(const Json& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void PagePaths::Kept::add(std::string path) {
    if (path.empty() || names.contains(path)) return;
    if (order.size() >= kReportedLimit) {
        names.erase(order.front());
        order.pop_front();
    }
    names.insert(path);
    order.push_back(std::move(path));
}

void PagePaths::set_drop(std::vector<std::string> paths) {
    std::lock_guard lock(mutex_);
    drop_ = std::move(paths);
}

bool PagePaths::take_dropped(std::string_view path) {
    std::lock_guard lock(mutex_);
    auto it = std::find(drop_.begin(), drop_.end(), path);
    if (it == drop_.end()) return false;
    drop_.erase(it);
    return true;
}

void PagePaths::note_hook(const Json& message) {
    if (!message.is_object()) return;
    std::string folder = text_at(message, "cwd");
    std::string file;
    const std::string tool = text_at(message, "tool_name");
    if (std::find(std::begin(kWritingTools), std::end(kWritingTools), tool) !=
        std::end(kWritingTools)) {
        auto input = message.find("tool_input");
        if (input != message.end()) {
            file = text_at(*input, "file_path");
            if (file.empty()) file = text_at(*input, "notebook_path");
        }
    }
    std::lock_guard lock(mutex_);
    folders_.add(std::move(folder));
    files_.add(std::move(file));
}

bool PagePaths::reported_file(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return files_.names.contains(path);
}

bool PagePaths::reported_folder(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return folders_.names.contains(path);
}

}  // namespace tovel::core
