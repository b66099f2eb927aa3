#pragma once
// Changing the user's files: folders made, items moved, copied, renamed and
// sent to the recycle bin, each change answered with the record that undoes
// it, and undoing a list of such records. Nothing is deleted outright:
// whatever would be overwritten or removed goes to the recycle bin first.
#include <asio/thread_pool.hpp>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/json.h"
#include "pc/pc.h"

namespace tovel::pc {

// One change, as the pages keep it in the task history.
struct Undo {
    enum class Kind { moved, created, copied, trashed };
    Kind kind = Kind::created;
    std::string path;  // a move's `from`
    std::string to;    // a move's only

    static Undo moved(const std::filesystem::path& from, const std::filesystem::path& to);
    static Undo created(const std::filesystem::path& path);
    static Undo copied(const std::filesystem::path& path);
    static Undo trashed(const std::filesystem::path& path);
    bool operator==(const Undo&) const = default;
};

// {"kind", then the kind's keys}; paths whose bytes are no UTF-8 carry U+FFFD.
core::Json undo_json(const Undo& undo);
core::Json undo_list_json(const std::vector<Undo>& list);
// A JSON array of records; otherwise why it isn't one, for the argument error.
std::expected<std::vector<Undo>, std::string> read_undo_list(const core::Json& value);

// What a change command did: the records of the changes made, in order, and
// the error that stopped it, when one did (the changes before it stay).
struct Changes {
    std::vector<Undo> undo;
    std::optional<std::string> error;
};

// The answer of a change command: the records; an error alone when nothing
// was changed; else the error carrying the records as its `undo`.
core::Reply changes_reply(Changes changes);

// The folder the text names, made with its missing parents: one "created"
// record per folder made, outermost first; none when it existed.
std::expected<std::vector<Undo>, std::string> ensure_folder(std::string_view text,
                                                            const settings::TextList& extra);
std::optional<std::string> send_to_recycle_bin(const std::filesystem::path& path);
// A rename; between file systems a copy, then the source folder to the
// recycle bin or the source file deleted.
std::optional<std::string> move_path(const std::filesystem::path& from,
                                     const std::filesystem::path& to);
std::optional<std::string> copy_folder(const std::filesystem::path& from,
                                       const std::filesystem::path& to);
// "exists:" and the path's last component; the pages ask whether to replace.
std::string exists_error(const std::filesystem::path& path);

Changes make_folder(std::string_view path, const settings::TextList& extra);
Changes transfer(const std::vector<std::string>& items, std::string_view dest, bool replace,
                 bool copy, const settings::TextList& extra);
Changes rename_item(std::string_view path, std::string_view name, bool replace,
                    const settings::TextList& extra);
Changes trash_items(const std::vector<std::string>& items, const settings::TextList& extra);

// Undoes the records from the last to the first; one message per record
// that could not be undone, in that order. Every record path passes the path
// policy with `extra` first.
std::vector<std::string> undo_changes(const std::vector<Undo>& records,
                                      const settings::TextList& extra);

// pc_make_folder, pc_transfer, pc_rename, pc_trash and pc_undo, on the
// blocking pool.
std::vector<core::CommandSpec> change_command_rows(std::shared_ptr<const PcServices> services,
                                                   asio::thread_pool& blocking);

}  // namespace tovel::pc
