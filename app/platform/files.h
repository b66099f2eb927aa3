#pragma once
// File operations the storage code needs, each reporting the OS error it met.
// Tests can make one operation fail with a chosen error (see FileFault).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tovel::platform::files {

namespace fs = std::filesystem;

enum class Op { create_dirs, size, rename, copy, append, open_write, write, flush, remove, read, list, trash };

// Creates the folder with every missing parent; an existing folder is no error.
std::error_code create_dirs(const fs::path& dir);
std::optional<std::uintmax_t> size(const fs::path& file, std::error_code& ec);
// Moves `from` to `to`, replacing a file at `to`.
std::error_code rename_replace(const fs::path& from, const fs::path& to);
// Copies `from` to `to`, replacing a file at `to`.
std::error_code copy_replace(const fs::path& from, const fs::path& to);
// Opens for appending (creating the file), writes, closes. A short write is ignored.
std::error_code append(const fs::path& file, std::string_view bytes);
// The permission bits and the owner of a file.
struct Ownership {
    std::uint32_t mode = 0600;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
};
// Those of the file at `file`, links followed; nothing (and `ec` set) when it
// cannot be looked at, also when it does not exist.
std::optional<Ownership> ownership(const fs::path& file, std::error_code& ec);

// Where the chain of symbolic links at `path` ends (a relative link is read
// from the link's folder); `path` itself when it is no link or does not exist.
// More than 40 links in a row is an error.
std::optional<fs::path> follow_links(const fs::path& path, std::error_code& ec);

// follow_links for a write: a link is followed only when it is the user's
// own and every folder on the way to it belongs to the user or the system
// and is writable by no one else (a sticky folder keeps others from
// replacing what it holds), so that another user cannot point the write at
// a file of theirs choosing. Otherwise `ec` is permission_denied and
// `untrusted` (when given) names the link refused.
std::optional<fs::path> follow_own_links(const fs::path& path, std::error_code& ec,
                                         fs::path* untrusted = nullptr);
// Whether `path` itself is a symbolic link (not followed).
bool is_link(const fs::path& path);

// Creates `file` anew (whatever stands at that name, a left-over file or a
// link, is removed first and never followed) with the mode and owner of
// `like`, the owner only where the process may set it; without `like`,
// readable and writable by the user alone. Then writes all bytes, flushes
// them to the device and closes. On failure `stage` tells which step failed
// (open_write, write or flush).
std::error_code write_flushed(const fs::path& file, std::string_view bytes,
                              const std::optional<Ownership>& like, Op* stage = nullptr);
// A new file in `dir` under a hidden name of its own (".tovel-XXXXXX.part"),
// made without following or replacing any entry, holding `bytes`; its times
// are its own. Answers its path; on failure nothing is left and `ec` tells why.
std::optional<fs::path> write_temp(const fs::path& dir, std::string_view bytes, std::error_code& ec);
// The same with a copy of the file `from` (a link there is followed: it is the
// caller's file), read and written in pieces. A copy that would pass `limit`
// bytes stops with `errc::file_too_large`; `progress` hears the bytes copied
// after each piece.
struct CopyWatch {
    std::uintmax_t limit = static_cast<std::uintmax_t>(-1);
    std::function<void(std::uintmax_t copied)> progress;
};
std::optional<fs::path> copy_temp(const fs::path& from, const fs::path& dir, std::error_code& ec,
                                  const CopyWatch& watch = {});
// Gives `from` the name `to` only when nothing stands at `to`, a link
// included; then `errc::file_exists`. Never replaces an entry.
std::error_code rename_new(const fs::path& from, const fs::path& to);
std::error_code remove(const fs::path& file);

// A file written piece by piece, such as a download: created when missing
// (readable by everyone, writable by the user), emptied first or appended to.
// Dropping it closes the file.
class Writer {
  public:
    enum class Mode { empty, append };
    // Faults of open_write apply.
    static std::expected<Writer, std::error_code> open(const fs::path& file, Mode mode);
    Writer(Writer&& other) noexcept;
    Writer& operator=(Writer&& other) noexcept;
    ~Writer();
    // Writes every byte; faults of write apply.
    std::error_code write(std::string_view bytes);
    std::error_code close();

  private:
    Writer(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    fs::path path_;
};

// Reads the whole file.
std::optional<std::string> read_all(const fs::path& file, std::error_code& ec);
// The folder's entries in the order the OS lists them.
std::optional<std::vector<fs::directory_entry>> list_dir(const fs::path& dir, std::error_code& ec);

// The recycle bin is the desktop's trash (the freedesktop layout, through
// GIO): an item goes to the trash of its own mount, the home trash for the
// home's, else "$top/.Trash/$uid" or "$top/.Trash-$uid"; a mount without
// one refuses. Nothing is ever deleted in its place.
struct TrashError {
    int code = 0;  // GIO's error code; a seam fault's errno
    std::string message;
};
// Faults of Op::trash apply.
std::optional<TrashError> send_to_trash(const fs::path& item);
// The trash folder (holding "info" and "files") that serves the mount of
// `path`, which need not exist: its nearest existing folder counts. None when
// the mount has no trash.
std::optional<fs::path> trash_for(const fs::path& path);
struct TrashedItem {
    fs::path info;        // the index file
    fs::path data;        // the item itself, in "files"
    fs::path original;    // where it was
    std::string deleted;  // DeletionDate as written, "YYYY-MM-DDThh:mm:ss"
};
// The items the trash's index lists, in the order the folder lists them;
// index files that can't be read or don't parse are skipped. None (and `ec`
// set) when the index folder can't be read.
std::optional<std::vector<TrashedItem>> trashed_items(const fs::path& trash, std::error_code& ec);

// Whether a process with this id exists (whoever runs it).
bool process_running(long pid);
// This process's id.
long process_id();

// A fault that the next matching operations report instead of doing their work.
struct FileFault {
    Op op;
    std::string path_contains;  // empty: every path
    std::error_code error;
    int times = -1;  // how many calls fail; -1: until cleared
};
void inject_fault_for_test(FileFault fault);
void clear_faults_for_test();

// The OS's message for an error code, as the program shows it: "message (os error N)".
std::string os_error_text(const std::error_code& ec);

}  // namespace tovel::platform::files
