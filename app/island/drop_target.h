#pragma once
// Files dragged onto the island from other programs reach the island page as
// the event "island-drag" {type "enter" | "leave" | "drop", paths}. The island
// window's widgets get the program's own drop target, which takes over from the
// web view's handling; the settings window's web view takes no files at all.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/host.h"
#include "core/page_paths.h"
#include "shell/shell.h"

namespace tovel::island {

inline constexpr std::string_view kIslandDragEvent = "island-drag";

// Reports one drag at a time; `accepting` while the drag over the island
// carries files. Runs on the main thread.
class IslandDropTarget final : public shell::DropTarget {
  public:
    // The paths of each drop are offered to ingest_file before the page hears of them.
    explicit IslandDropTarget(core::Host& host, std::shared_ptr<core::PagePaths> paths = nullptr)
        : host_(host), paths_(std::move(paths)) {}

    shell::DropEffect drag_enter(const shell::DroppedFiles& files) override;
    shell::DropEffect drag_over() override;
    void drag_leave() override;
    shell::DropEffect drop(const shell::DroppedFiles& files) override;

    bool accepting() const { return accepting_; }

  private:
    shell::DropEffect effect() const {
        return accepting_ ? shell::DropEffect::copy : shell::DropEffect::none;
    }
    void send(std::string_view type, const std::vector<std::string>& paths);

    core::Host& host_;
    std::shared_ptr<core::PagePaths> paths_;
    bool accepting_ = false;
};

// The registration over the island window's widgets, kept by the main thread.
class IslandDropRegistration {
  public:
    IslandDropRegistration(shell::Shell& shell, core::Host& host,
                           std::shared_ptr<core::PagePaths> paths = nullptr)
        : shell_(shell), host_(host), paths_(std::move(paths)) {}

    // Puts the island's target on every widget of the island window that does
    // not carry it (a web view that registered its own again loses it here),
    // and takes the web view's own handling away from the settings window.
    // Main thread; every failure is left for the next refresh.
    void refresh();

    // (site, marker read right after the island's target was registered there)
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& table() const { return table_; }

  private:
    shell::Shell& shell_;
    core::Host& host_;
    std::shared_ptr<core::PagePaths> paths_;
    std::shared_ptr<IslandDropTarget> target_;  // made by the first refresh that needs it
    std::vector<std::pair<std::uint64_t, std::uint64_t>> table_;
};

}  // namespace tovel::island
