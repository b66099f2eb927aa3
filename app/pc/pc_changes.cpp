#include "pc/pc_changes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <asio/post.hpp>
#include <cerrno>
#include <exception>
#include <functional>
#include <utility>

#include "chat/common.h"
#include "core/dispatch.h"
#include "core/http.h"
#include "core/text.h"
#include "pc/paths.h"
#include "platform/files.h"
#include "settings/store.h"

namespace tovel::pc {

namespace fs = std::filesystem;
namespace files = platform::files;
using core::Json;

namespace {

std::string text_of(const fs::path& path) { return core::http::decode_utf8_lossy(path.string()); }

// "{path}: {the system's message}", untranslated.
std::string fs_error(const fs::path& path, const std::error_code& ec) {
    return text_of(path) + ": " + files::os_error_text(ec);
}

std::error_code errno_code() { return {errno, std::generic_category()}; }

// Something stands at the path, a dangling link included.
bool present(const fs::path& path) {
    struct ::stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A folder of its own, not a link to one.
bool real_folder(const fs::path& path) {
    struct ::stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string doesnt_exist_text(const fs::path& path) {
    const std::string text = text_of(path);
    return core::tr("{path} doesn't exist.", {{"path", text}});
}

std::string already_back_text(const fs::path& path) {
    const std::string text = text_of(path);
    return core::tr("{path} is already back.", {{"path", text}});
}

std::optional<std::string> copy_one_file(const fs::path& from, const fs::path& to) {
    if (auto ec = files::copy_replace(from, to)) return fs_error(from, ec);
    return std::nullopt;
}

// The copy of one item: a folder entry by entry, anything else as a file.
std::optional<std::string> copy_item(const fs::path& from, const fs::path& to) {
    return real_folder(from) ? copy_folder(from, to) : copy_one_file(from, to);
}

// The name the user gave, trimmed, or the refusal.
std::expected<std::string, std::string> file_name(std::string_view name) {
    const std::string trimmed(trim_blanks(name));
    const bool only_dots = std::all_of(trimmed.begin(), trimmed.end(),
                                       [](char c) { return c == '.' || c == ' ' || c == '\t'; });
    const bool forbidden = trimmed.find_first_of("\\/:*?\"<>|") != std::string::npos;
    if (trimmed.empty() || only_dots || forbidden)
        return std::unexpected(core::tr("\"{name}\" can't be a file name.", {{"name", trimmed}}));
    return trimmed;
}

std::optional<std::string> undo_moved(const fs::path& from, const fs::path& to) {
    if (present(from)) return already_back_text(from);
    return move_path(to, from);
}

std::optional<std::string> undo_created(const fs::path& path) {
    struct ::stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    // A written file is undone as a copy is: it goes to the recycle bin.
    if (!S_ISDIR(st.st_mode)) return send_to_recycle_bin(path);
    std::error_code ec;
    auto entries = files::list_dir(path, ec);
    if (!entries) return std::nullopt;
    if (!entries->empty()) {
        const std::string text = text_of(path);
        return core::tr("{path} isn't empty: left as it is.", {{"path", text}});
    }
    if (::rmdir(path.c_str()) == 0) return std::nullopt;
    // A folder the user made read-only: writable again, then once more.
    if (::stat(path.c_str(), &st) == 0) (void)::chmod(path.c_str(), (st.st_mode | S_IWUSR) & 07777);
    if (::rmdir(path.c_str()) == 0) return std::nullopt;
    return files::os_error_text(errno_code());
}

std::optional<std::string> undo_copied(const fs::path& path) {
    if (!present(path)) return std::nullopt;
    return send_to_recycle_bin(path);
}

// The item back from the trash: the newest deletion from that path.
std::optional<std::string> undo_trashed(const fs::path& path) {
    if (present(path)) return already_back_text(path);
    const auto trash = files::trash_for(path);
    if (!trash) return core::tr("The Recycle Bin wasn't found.");
    std::error_code ec;
    auto items = files::trashed_items(*trash, ec);
    if (!items && ec != std::errc::no_such_file_or_directory) return files::os_error_text(ec);
    if (!items) items.emplace();
    const std::string wanted = comparable_path(path.string());
    const files::TrashedItem* newest = nullptr;
    for (const files::TrashedItem& item : *items)
        if (comparable_path(item.original.string()) == wanted &&
            (newest == nullptr || item.deleted > newest->deleted))
            newest = &item;
    if (newest == nullptr || !present(newest->data)) {
        const std::string text = text_of(path);
        return core::tr("{path} isn't in the Recycle Bin any more.", {{"path", text}});
    }
    if (auto made = files::create_dirs(path.parent_path())) return files::os_error_text(made);
    if (auto moved = files::rename_new(newest->data, path)) {
        if (moved != std::errc::cross_device_link) return fs_error(path, moved);
        if (auto failed = copy_item(newest->data, path)) return failed;
        fs::remove_all(newest->data, ec);
    }
    (void)files::remove(newest->info);
    return std::nullopt;
}

std::expected<std::vector<std::string>, std::string> text_list(const core::Invocation& inv,
                                                               std::string_view key) {
    auto value = core::arg<Json>(inv, key);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!value->is_array())
        return std::unexpected(core::invalid_arg_error(inv.command, key, "expected a sequence"));
    std::vector<std::string> out;
    for (const Json& item : *value) {
        if (!item.is_string())
            return std::unexpected(
                core::invalid_arg_error(inv.command, key, "expected a sequence of strings"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Runs the work on the blocking pool and answers with what it gives; an
// escaped exception becomes the command's error.
void post_work(asio::thread_pool& blocking, std::string command, core::Responder respond,
               std::function<core::Reply()> work) {
    asio::post(blocking, [command = std::move(command), respond = std::move(respond),
                          work = std::move(work)] {
        core::Reply reply;
        try {
            reply = work();
        } catch (...) {
            return chat::answer_task_failure(command, std::current_exception(), respond);
        }
        respond(std::move(reply));
    });
}

}  // namespace

Undo Undo::moved(const fs::path& from, const fs::path& to) {
    return {Kind::moved, text_of(from), text_of(to)};
}
Undo Undo::created(const fs::path& path) { return {Kind::created, text_of(path), {}}; }
Undo Undo::copied(const fs::path& path) { return {Kind::copied, text_of(path), {}}; }
Undo Undo::trashed(const fs::path& path) { return {Kind::trashed, text_of(path), {}}; }

Json undo_json(const Undo& undo) {
    Json out = Json::object();
    switch (undo.kind) {
        case Undo::Kind::moved:
            out["kind"] = "moved";
            out["from"] = undo.path;
            out["to"] = undo.to;
            return out;
        case Undo::Kind::created:
            out["kind"] = "created";
            break;
        case Undo::Kind::copied:
            out["kind"] = "copied";
            break;
        case Undo::Kind::trashed:
            out["kind"] = "trashed";
            break;
    }
    out["path"] = undo.path;
    return out;
}

Json undo_list_json(const std::vector<Undo>& list) {
    Json out = Json::array();
    for (const Undo& undo : list) out.push_back(undo_json(undo));
    return out;
}

std::expected<std::vector<Undo>, std::string> read_undo_list(const Json& value) {
    if (!value.is_array()) return std::unexpected("expected a sequence of undo records");
    std::vector<Undo> out;
    for (const Json& record : value) {
        if (!record.is_object()) return std::unexpected("an undo record must be an object");
        auto text = [&](const char* key) -> std::optional<std::string> {
            auto at = record.find(key);
            if (at == record.end() || !at->is_string()) return std::nullopt;
            return at->get<std::string>();
        };
        const auto kind = text("kind");
        if (!kind) return std::unexpected("an undo record needs a kind");
        if (*kind == "moved") {
            auto from = text("from");
            auto to = text("to");
            if (!from || !to) return std::unexpected("a moved record needs `from` and `to`");
            out.push_back({Undo::Kind::moved, std::move(*from), std::move(*to)});
            continue;
        }
        Undo::Kind read;
        if (*kind == "created")
            read = Undo::Kind::created;
        else if (*kind == "copied")
            read = Undo::Kind::copied;
        else if (*kind == "trashed")
            read = Undo::Kind::trashed;
        else
            return std::unexpected("unknown undo kind `" + *kind + "`");
        auto path = text("path");
        if (!path) return std::unexpected("a " + *kind + " record needs `path`");
        out.push_back({read, std::move(*path), {}});
    }
    return out;
}

core::Reply changes_reply(Changes changes) {
    if (!changes.error) return undo_list_json(changes.undo);
    if (changes.undo.empty()) return std::unexpected(std::move(*changes.error));
    Json data = Json::object();
    data["undo"] = undo_list_json(changes.undo);
    return std::unexpected(
        core::packed_error({"partial", std::move(*changes.error), std::move(data)}));
}

std::expected<std::vector<Undo>, std::string> ensure_folder(std::string_view text,
                                                            const settings::TextList& extra) {
    auto folder = guard_path(text, extra);
    if (!folder) return std::unexpected(std::move(folder.error()));
    struct ::stat st {};
    if (::stat(folder->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::vector<Undo>{};
    std::vector<fs::path> missing;
    for (fs::path at = *folder; ::stat(at.c_str(), &st) != 0; at = at.parent_path()) {
        missing.push_back(at);
        if (!at.has_relative_path()) break;
    }
    if (auto ec = files::create_dirs(*folder)) return std::unexpected(fs_error(*folder, ec));
    std::vector<Undo> out;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) out.push_back(Undo::created(*it));
    return out;
}

std::optional<std::string> send_to_recycle_bin(const fs::path& path) {
    auto failed = files::send_to_trash(path);
    if (!failed) return std::nullopt;
    const std::string text = text_of(path);
    const std::string code = std::to_string(failed->code);
    return core::tr("Couldn't send {path} to the Recycle Bin ({code}).",
                    {{"path", text}, {"code", code}});
}

std::optional<std::string> move_path(const fs::path& from, const fs::path& to) {
    const std::error_code renamed = files::rename_replace(from, to);
    if (!renamed) return std::nullopt;
    if (renamed != std::errc::cross_device_link) return fs_error(from, renamed);
    if (real_folder(from)) {
        if (auto failed = copy_folder(from, to)) return failed;
        return send_to_recycle_bin(from);
    }
    if (auto failed = copy_one_file(from, to)) return failed;
    if (auto ec = files::remove(from)) return fs_error(from, ec);
    return std::nullopt;
}

std::optional<std::string> copy_folder(const fs::path& from, const fs::path& to) {
    if (auto ec = files::create_dirs(to)) return fs_error(to, ec);
    std::error_code ec;
    auto entries = files::list_dir(from, ec);
    if (!entries) return files::os_error_text(ec);
    for (const fs::directory_entry& entry : *entries) {
        if (auto failed = copy_item(entry.path(), to / entry.path().filename())) return failed;
    }
    return std::nullopt;
}

std::string exists_error(const fs::path& path) { return "exists:" + text_of(path.filename()); }

Changes make_folder(std::string_view path, const settings::TextList& extra) {
    auto made = ensure_folder(path, extra);
    if (!made) return {{}, std::move(made.error())};
    return {std::move(*made), std::nullopt};
}

Changes transfer(const std::vector<std::string>& items, std::string_view dest, bool replace,
                 bool copy, const settings::TextList& extra) {
    auto folder = guard_path(dest, extra);
    if (!folder) return {{}, std::move(folder.error())};
    const std::string dest_form = comparable_path(folder->string());
    struct Step {
        fs::path item;
        fs::path target;
    };
    std::vector<Step> plan;
    for (const std::string& text : items) {
        auto item = guard_path(text, extra);
        if (!item) return {{}, std::move(item.error())};
        if (!present(*item)) return {{}, doesnt_exist_text(*item)};
        if (!item->has_filename()) return {{}, core::tr("That path isn't allowed.")};
        fs::path target = *folder / item->filename();
        const std::string item_form = comparable_path(item->string());
        if (comparable_path(target.string()) == item_form) continue;
        if (is_inside(dest_form, item_form))
            return {{}, core::tr("A folder can't go inside itself.")};
        if (present(target) && !replace) return {{}, exists_error(target)};
        plan.push_back({std::move(*item), std::move(target)});
    }
    Changes done;
    struct ::stat st {};
    if (::stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        auto made = ensure_folder(folder->string(), extra);
        if (!made) return {{}, std::move(made.error())};
        done.undo = std::move(*made);
    }
    for (const Step& step : plan) {
        if (present(step.target)) {
            if (auto failed = send_to_recycle_bin(step.target)) {
                done.error = std::move(failed);
                return done;
            }
            done.undo.push_back(Undo::trashed(step.target));
        }
        if (copy) {
            if (auto failed = copy_item(step.item, step.target)) {
                done.error = std::move(failed);
                return done;
            }
            done.undo.push_back(Undo::copied(step.target));
        } else {
            if (auto failed = move_path(step.item, step.target)) {
                done.error = std::move(failed);
                return done;
            }
            done.undo.push_back(Undo::moved(step.item, step.target));
        }
    }
    return done;
}

Changes rename_item(std::string_view path, std::string_view name, bool replace,
                    const settings::TextList& extra) {
    auto item = guard_path(path, extra);
    if (!item) return {{}, std::move(item.error())};
    auto new_name = file_name(name);
    if (!new_name) return {{}, std::move(new_name.error())};
    if (!present(*item)) return {{}, doesnt_exist_text(*item)};
    // The new name stays in the item's folder, which the policy may still
    // refuse (the user folder itself renamed lands beside it).
    auto target = guard_path((item->parent_path() / *new_name).string(), extra);
    if (!target) return {{}, std::move(target.error())};
    Changes done;
    if (comparable_path(target->string()) != comparable_path(item->string()) && present(*target)) {
        if (!replace) return {{}, exists_error(*target)};
        if (auto failed = send_to_recycle_bin(*target)) return {{}, std::move(*failed)};
        done.undo.push_back(Undo::trashed(*target));
    }
    if (auto ec = files::rename_replace(*item, *target)) {
        done.error = fs_error(*item, ec);
        return done;
    }
    done.undo.push_back(Undo::moved(*item, *target));
    return done;
}

Changes trash_items(const std::vector<std::string>& items, const settings::TextList& extra) {
    std::vector<fs::path> guarded;
    for (const std::string& text : items) {
        auto item = guard_path(text, extra);
        if (!item) return {{}, std::move(item.error())};
        guarded.push_back(std::move(*item));
    }
    Changes done;
    for (const fs::path& item : guarded) {
        if (!present(item)) continue;
        if (auto failed = send_to_recycle_bin(item)) {
            done.error = std::move(failed);
            return done;
        }
        done.undo.push_back(Undo::trashed(item));
    }
    return done;
}

std::vector<std::string> undo_changes(const std::vector<Undo>& records,
                                      const settings::TextList& extra) {
    std::vector<std::string> messages;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        // The records come back from a file the user can edit: a forged one
        // may point anywhere, so each path passes the policy again.
        auto path = guard_path(it->path, extra);
        if (!path) {
            messages.push_back(std::move(path.error()));
            continue;
        }
        std::optional<std::string> message;
        switch (it->kind) {
            case Undo::Kind::moved: {
                auto to = guard_path(it->to, extra);
                message = to ? undo_moved(*path, *to) : std::move(to.error());
                break;
            }
            case Undo::Kind::created:
                message = undo_created(*path);
                break;
            case Undo::Kind::copied:
                message = undo_copied(*path);
                break;
            case Undo::Kind::trashed:
                message = undo_trashed(*path);
                break;
        }
        if (message) messages.push_back(std::move(*message));
    }
    return messages;
}

std::vector<core::CommandSpec> change_command_rows(std::shared_ptr<const PcServices> services,
                                                   asio::thread_pool& blocking) {
    std::vector<core::CommandSpec> rows;
    auto gated = [services, &blocking](const core::Invocation& inv, core::Responder respond,
                                       std::function<Changes(const settings::TextList&)> work) {
        auto folders = pass_gate(*services, inv.command);
        if (!folders) return respond(std::unexpected(std::move(folders.error())));
        post_work(blocking, inv.command, std::move(respond),
                  [work = std::move(work), folders = std::move(*folders)] {
                      return changes_reply(work(folders));
                  });
    };
    rows.push_back(command_row(
        "pc_make_folder", [gated](const core::Invocation& inv, core::Responder respond) {
            auto path = core::arg<std::string>(inv, "path");
            if (!path) return respond(std::unexpected(path.error()));
            gated(inv, std::move(respond), [path = std::move(*path)](const settings::TextList& f) {
                return make_folder(path, f);
            });
        }));
    rows.push_back(
        command_row("pc_transfer", [gated](const core::Invocation& inv, core::Responder respond) {
            auto items = text_list(inv, "items");
            if (!items) return respond(std::unexpected(items.error()));
            auto dest = core::arg<std::string>(inv, "dest");
            if (!dest) return respond(std::unexpected(dest.error()));
            auto replace = core::arg<bool>(inv, "replace");
            if (!replace) return respond(std::unexpected(replace.error()));
            auto copy = core::arg<bool>(inv, "copy");
            if (!copy) return respond(std::unexpected(copy.error()));
            gated(inv, std::move(respond),
                  [items = std::move(*items), dest = std::move(*dest), replace = *replace,
                   copy = *copy](const settings::TextList& f) {
                      return transfer(items, dest, replace, copy, f);
                  });
        }));
    rows.push_back(
        command_row("pc_rename", [gated](const core::Invocation& inv, core::Responder respond) {
            auto path = core::arg<std::string>(inv, "path");
            if (!path) return respond(std::unexpected(path.error()));
            auto name = core::arg<std::string>(inv, "name");
            if (!name) return respond(std::unexpected(name.error()));
            auto replace = core::arg<bool>(inv, "replace");
            if (!replace) return respond(std::unexpected(replace.error()));
            gated(inv, std::move(respond),
                  [path = std::move(*path), name = std::move(*name), replace = *replace](
                      const settings::TextList& f) { return rename_item(path, name, replace, f); });
        }));
    rows.push_back(command_row("pc_trash", [gated](const core::Invocation& inv,
                                                   core::Responder respond) {
        auto items = text_list(inv, "items");
        if (!items) return respond(std::unexpected(items.error()));
        gated(inv, std::move(respond), [items = std::move(*items)](const settings::TextList& f) {
            return trash_items(items, f);
        });
    }));
    rows.push_back(command_row("pc_undo", [services, &blocking](const core::Invocation& inv,
                                                                core::Responder respond) {
        auto value = core::arg<Json>(inv, "records");
        if (!value) return respond(std::unexpected(value.error()));
        auto records = read_undo_list(*value);
        if (!records)
            return respond(
                std::unexpected(core::invalid_arg_error(inv.command, "records", records.error())));
        // Not gated: undoing works with PC actions switched off, within
        // the folders they may reach.
        settings::TextList folders =
            services->settings->read([](const settings::Settings& s) { return s.pcFolders; });
        post_work(blocking, inv.command, std::move(respond),
                  [records = std::move(*records), folders = std::move(folders)]() -> core::Reply {
                      Json out = Json::array();
                      for (std::string& message : undo_changes(records, folders))
                          out.push_back(std::move(message));
                      return out;
                  });
    }));
    return rows;
}

}  // namespace tovel::pc
