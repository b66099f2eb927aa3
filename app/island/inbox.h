#pragma once
// The inbox of files handed to the island: a file dropped on it (ingest_file)
// or picked in the chat's composer (ingest_bytes) is stored in
// local_dir/inbox under a free name, for the chat and mail to attach by path.
// Files older than seven days leave the inbox after every stored file.
//
// A stored file appears under its name only when it is whole: it is written
// under a hidden temporary name and then given a free name, never over or
// through an entry that is there (a link counts as taken and is not followed).
// Line breaks, other control characters and the invisible characters that
// reorder or hide text are replaced in stored names, so a name reads as it is.
//
// ingest_file copies only a file of the current drop on the island, once, and
// off the main thread: a copy holds no command up, and stops at 32 MiB.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/page_paths.h"

namespace asio {
class thread_pool;
}

namespace tovel::island {

inline constexpr std::uintmax_t kMaxIngestBytes = 33'554'432;  // 32 MiB
inline constexpr std::chrono::seconds kInboxKeep{604'800};     // seven days
inline constexpr int kMaxNameNumber = 999;
inline constexpr std::string_view kDefaultFileName = "arquivo";

struct IngestResult {
    std::string name;  // the file's own name, also when the stored one got a number
    std::filesystem::path path;
    std::uintmax_t size = 0;
    core::Json json() const;
};

class Inbox {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // The folder is core::inbox_dir(), read afresh for every call.
    explicit Inbox(Clock now = {});

    // Hears how many of how many bytes are copied, after each piece.
    using Progress = std::function<void(std::uintmax_t copied, std::uintmax_t total)>;

    // Every failure is an error text in the interface language. ingest_file
    // blocks for the copy: the command runs it on the blocking pool.
    std::expected<IngestResult, std::string> ingest_file(std::string_view path,
                                                         const Progress& progress = {});
    // `name` is the request's "name" header as it came (percent-encoded).
    std::expected<IngestResult, std::string> ingest_bytes(std::string_view body,
                                                          std::optional<std::string_view> name);
    // Deletes every file whose last write is more than seven days old; folders stay.
    void sweep();

  private:
    std::chrono::system_clock::time_point now() const;
    Clock now_;
};

// The last component of a name, cut at "/" and at "\" as on Windows.
std::string last_component(std::string_view name);
// The file name an ingest_bytes "name" header gives: "arquivo" without one,
// or for one outside tab and printable ASCII; else percent-decoded, read as
// UTF-8 (ill-formed parts replaced), cut to its last component, and
// "arquivo" again for nothing, blanks, "." or "..".
std::string header_file_name(std::optional<std::string_view> header);
// The candidates for a name, in order: the name, then "stem (n).ext" for n = 2 … 999.
std::string numbered_name(std::string_view name, int n);
// A name with each control character (line breaks among them) and each
// invisible format character (bidi controls, zero-width marks) replaced by "_".
std::string plain_file_name(std::string_view name);

// The island's event with the progress of a copy: {path, copied, total}.
inline constexpr std::string_view kIngestProgressEvent = "ingest-progress";

// ingest_file {path} (a task: the path must be one of the current drop, the
// copy runs on `blocking`, its progress goes to the island through `emit`) and
// ingest_bytes (raw body, header "name", on the main thread).
struct InboxRowParts {
    std::shared_ptr<Inbox> inbox;
    std::shared_ptr<core::PagePaths> paths;
    asio::thread_pool& blocking;
    std::function<void(std::string_view event, const core::Json& payload)> emit;
};
std::vector<core::CommandSpec> inbox_command_rows(InboxRowParts parts);

}  // namespace tovel::island
