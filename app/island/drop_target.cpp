#include "island/drop_target.h"

#include <algorithm>

#include "core/events.h"

namespace tovel::island {

namespace {
constexpr std::string_view kSettingsLabel = "settings";
}

void IslandDropTarget::send(std::string_view type, const std::vector<std::string>& paths) {
    (void)core::emit_island(host_, kIslandDragEvent, core::Json{{"type", type}, {"paths", paths}});
}

shell::DropEffect IslandDropTarget::drag_enter(const shell::DroppedFiles& files) {
    accepting_ = files.has_value();
    if (files) send("enter", *files);
    return effect();
}

shell::DropEffect IslandDropTarget::drag_over() { return effect(); }

void IslandDropTarget::drag_leave() {
    if (!accepting_) return;
    accepting_ = false;
    send("leave", {});
}

shell::DropEffect IslandDropTarget::drop(const shell::DroppedFiles& files) {
    const shell::DropEffect answered = effect();
    const bool was = std::exchange(accepting_, false);
    if (!was) return answered;
    std::vector<std::string> paths = files.value_or(std::vector<std::string>{});
    if (paths_) paths_->set_drop(paths);
    send("drop", paths);
    return answered;
}

void IslandDropRegistration::refresh() {
    auto island = shell_.window_info(core::kIslandLabel);
    if (island && island->native_handle != 0) {
        if (!target_) target_ = std::make_shared<IslandDropTarget>(host_, paths_);
        const std::vector<shell::DropSite> sites = shell_.drop_sites(core::kIslandLabel);
        std::erase_if(table_, [&](const auto& pair) {
            return std::none_of(sites.begin(), sites.end(),
                                [&](const auto& s) { return s.id == pair.first; });
        });
        for (const auto& site : sites) {
            const std::uint64_t marker = shell_.drop_marker(site.id);
            auto known = std::find_if(table_.begin(), table_.end(),
                                      [&](const auto& p) { return p.first == site.id; });
            if (known != table_.end() && known->second != 0 && known->second == marker) continue;
            (void)shell_.revoke_drop(site.id);
            if (!shell_.register_drop(site.id, target_)) continue;
            std::erase_if(table_, [&](const auto& p) { return p.first == site.id; });
            table_.emplace_back(site.id, shell_.drop_marker(site.id));
        }
    }
    auto settings = shell_.window_info(kSettingsLabel);
    if (settings && settings->native_handle != 0) {
        for (const auto& site : shell_.drop_sites(kSettingsLabel))
            if (site.class_name == shell::kWebViewClass) (void)shell_.revoke_drop(site.id);
    }
}

}  // namespace tovel::island
