#pragma once
// The files and folders the program itself handed a page: all a page may name
// to a command that reads, copies, counts or opens a file. A page script can
// name any path; these commands take only what their feature showed it:
// - the files of the current drop on the island, each taken once;
// - the files the coding agents' hooks reported as written or edited, and the
//   working folders of their sessions.
// Any thread.
#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tovel::core {

class PagePaths {
  public:
    // The most reported files and folders kept; the oldest go first.
    static constexpr std::size_t kReportedLimit = 4096;

    // The paths of a new drop; those of the drop before are no longer offered.
    void set_drop(std::vector<std::string> paths);
    // True once for each path of the current drop.
    bool take_dropped(std::string_view path);

    // Notes the file a hook message's tool writes or edits and its session's folder.
    void note_hook(const Json& message);
    bool reported_file(std::string_view path) const;
    bool reported_folder(std::string_view path) const;

  private:
    struct Kept {
        std::deque<std::string> order;
        std::set<std::string, std::less<>> names;
        void add(std::string path);
    };
    mutable std::mutex mutex_;
    std::vector<std::string> drop_;
    Kept files_, folders_;
};

}  // namespace tovel::core
