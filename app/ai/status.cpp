// The status record, the models list, the quiet-moment test and the
// commands of the local AI's status and downloads.
#include "ai/status.h"

#include <asio/co_spawn.hpp>
#include <exception>
#include <system_error>

#include "ai/downloads.h"
#include "core/dispatch.h"
#include "core/runtime.h"
#include "core/system.h"
#include "platform/idle.h"
#include "platform/network.h"
#include "settings/store.h"

namespace tovel::local_ai {

namespace {

using core::Json;

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr double kMemoryShare = 0.93;
constexpr double kVideoShare = 0.95;
constexpr std::uint32_t kQuietAfterMs = 120'000;

std::uint64_t size_or_zero(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec) return 0;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

bool regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && !ec;
}

bool installed() { return llama_server_ready() && default_model_present(); }

// Runs the coroutine on the runtime and answers with its outcome; an escaped
// exception is an error answer.
template <class Task>
void answer_from_task(core::Runtime& runtime, Task task, core::Responder answer) {
    asio::co_spawn(
        runtime.executor(), std::move(task),
        [answer = std::move(answer)](std::exception_ptr e, std::expected<void, std::string> done) {
            if (e) {
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& x) {
                    return answer(std::unexpected(std::string(x.what())));
                } catch (...) {
                    return answer(std::unexpected(std::string("api: the task failed")));
                }
            }
            if (!done) return answer(std::unexpected(std::move(done.error())));
            answer(Json(nullptr));
        });
}

asio::awaitable<std::expected<void, std::string>> remove_all(std::shared_ptr<Downloads> downloads) {
    co_await downloads->remove();
    co_return std::expected<void, std::string>();
}

core::Reply null_or_error(std::expected<void, std::string> done) {
    if (!done) return std::unexpected(std::move(done.error()));
    return Json(nullptr);
}

}  // namespace

Json to_json(const AiStatus& s) {
    Json out = Json::object();
    out["supported"] = s.supported;
    out["ready"] = s.ready;
    out["downloading"] = s.downloading;
    out["phase"] = s.phase;
    out["done"] = s.done;
    out["total"] = s.total;
    out["error"] = s.error ? Json(*s.error) : Json(nullptr);
    out["running"] = s.running;
    out["loading"] = s.loading;
    out["bytes"] = s.bytes;
    out["need"] = s.need;
    out["partial"] = s.partial;
    out["metered"] = s.metered;
    out["enoughMemory"] = s.enough_memory;
    out["memory"] = s.memory;
    out["model"] = s.model;
    out["device"] = s.device ? Json(*s.device) : Json(nullptr);
    out["cannotDownload"] = s.cannot_download ? Json(*s.cannot_download) : Json(nullptr);
    return out;
}

AiStatus build_ai_status(Downloads& downloads) {
    AiStatus s;
    LocalAi& ai = downloads.ai();
    s.ready = installed();
    s.downloading = downloads.downloading();
    DownloadProgress progress = downloads.progress();
    s.phase = std::move(progress.phase);
    s.done = progress.done;
    s.total = progress.total;
    s.error = std::move(progress.error);
    s.running = ai.running();
    s.loading = ai.loading();
    const CatalogueModel& first = default_model();
    const fs::path model = model_path(first.model_file),
                   projector = model_path(first.projector_file);
    s.bytes = size_or_zero(model) + size_or_zero(projector) + folder_size(llama_dir());
    s.need = default_setup_bytes();
    s.partial = regular_file(part_path(archive_path())) || regular_file(part_path(model)) ||
                regular_file(part_path(projector));
    s.metered = downloads.network().metered();
    s.memory = ai.total_memory();
    s.enough_memory = s.memory == 0 || s.memory >= kEnoughMemory;
    s.model = first.name;
    if (auto device = ai.probed_video_device()) s.device = device->name;
    if (!s.ready) s.cannot_download = cannot_download(first);
    return s;
}

Json ai_models(Downloads& downloads) {
    LocalAi& ai = downloads.ai();
    const std::string chosen = catalogue_model(ai.settings().read([](const settings::Settings& s) {
                                   return s.aiModel;
                               })).id;
    const double memory_gib = static_cast<double>(ai.total_memory()) / kGiB;
    double video_gib = 0;
    if (llama_server_ready()) {
        if (auto device = ai.probe_video_device(); device && device->memory_mib)
            video_gib = static_cast<double>(*device->memory_mib) / 1024.0;
    }
    const std::optional<std::string> fetching = downloads.downloading_model_id();
    const std::optional<std::string> loaded = ai.loaded_model_id();
    Json list = Json::array();
    for (const CatalogueModel& row : catalogue()) {
        const fs::path model = model_path(row.model_file),
                       projector = model_path(row.projector_file);
        const char* fit = memory_gib != 0 && memory_gib < row.ram_gb * kMemoryShare ? "no"
                          : video_gib >= row.vram_gb * kVideoShare                  ? "good"
                                                                                    : "slow";
        Json info = Json::object();
        info["id"] = row.id;
        info["label"] = row.name;
        info["tier"] = row.tier;
        info["size"] = row.model_download.size + row.projector_download.size;
        info["ramGb"] = row.ram_gb;
        info["vramGb"] = row.vram_gb;
        info["screen"] = row.screen;
        info["downloaded"] = model_files_complete(row);
        info["partial"] = regular_file(part_path(model)) || regular_file(part_path(projector));
        info["downloading"] = fetching == row.id;
        info["fit"] = fit;
        info["chosen"] = row.id == chosen;
        info["loaded"] = loaded == row.id;
        list.push_back(std::move(info));
    }
    return list;
}

bool ai_quiet(platform::Idle& idle, platform::Power& power, bool fullscreen) {
    if (!installed()) return false;
    const std::optional<std::uint32_t> idle_for = platform::idle_ms(idle);
    if (!idle_for || *idle_for < kQuietAfterMs) return false;
    if (fullscreen) return false;
    return core::power_status(power).ac != core::AcPower::no;
}

std::vector<core::CommandSpec> command_rows(CommandParts parts) {
    using core::Invocation;
    using core::Responder;
    using core::Runs;
    std::shared_ptr<Downloads> d = parts.downloads;
    std::vector<core::CommandSpec> rows;
    rows.push_back({"ai_status", Runs::main, [d](const Invocation&, Responder answer) {
                        answer(to_json(build_ai_status(*d)));
                    }});
    rows.push_back({"ai_models", Runs::main,
                    [d](const Invocation&, Responder answer) { answer(ai_models(*d)); }});
    rows.push_back({"ai_quiet", Runs::main,
                    [&idle = parts.idle, &power = parts.power, &fullscreen = parts.fullscreen](
                        const Invocation&, Responder answer) {
                        answer(Json(ai_quiet(idle, power, fullscreen.load())));
                    }});
    rows.push_back({"ai_download", Runs::main, [d](const Invocation&, Responder answer) {
                        answer(null_or_error(d->download()));
                    }});
    rows.push_back({"ai_download_model", Runs::main, [d](const Invocation& inv, Responder answer) {
                        auto id = core::arg<std::string>(inv, "id");
                        if (!id) return answer(std::unexpected(id.error()));
                        answer(null_or_error(d->download_model(*id)));
                    }});
    rows.push_back({"ai_cancel", Runs::main, [d](const Invocation&, Responder answer) {
                        d->cancel();
                        answer(Json(nullptr));
                    }});
    rows.push_back({"ai_remove", Runs::task, [d](const Invocation&, Responder answer) {
                        answer_from_task(d->ai().runtime(), remove_all(d), std::move(answer));
                    }});
    rows.push_back({"ai_remove_model", Runs::task, [d](const Invocation& inv, Responder answer) {
                        auto id = core::arg<std::string>(inv, "id");
                        if (!id) return answer(std::unexpected(id.error()));
                        answer_from_task(d->ai().runtime(), d->remove_model(std::move(*id)),
                                         std::move(answer));
                    }});
    return rows;
}

}  // namespace tovel::local_ai
