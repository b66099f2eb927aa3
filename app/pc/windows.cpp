#include "pc/windows.h"

#include <algorithm>

#include "core/text.h"
#include "pc/names.h"
#include "platform/desktop.h"

namespace tovel::pc {

namespace {

using std::chrono::milliseconds;

constexpr std::array<std::string_view, 4> kHiddenHosts = {
    "textinputhost.exe", "startmenuexperiencehost.exe", "searchhost.exe",
    "shellexperiencehost.exe"};
constexpr int kNameLooks = 25;
constexpr milliseconds kBetweenLooks{200};
constexpr milliseconds kAfterSwitch{120};
constexpr milliseconds kHoldStep{100};
constexpr int kRestoreRounds = 15;
constexpr std::uint32_t kOwnInputSpan = 400;

// The part after the last separator; the whole path when there is none.
std::string file_name(std::string_view path) {
    const auto cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The program's name without its trailing ".exe"s, folded.
std::string folded_app(std::string_view app) {
    std::string out = normalize_name(app);
    while (out.ends_with(".exe")) out.resize(out.size() - 4);
    return out;
}

bool holds_any(std::string_view text, std::span<const std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [text](std::string_view w) {
        return text.find(w) != std::string_view::npos;
    });
}

std::optional<WindowInfo> look_by_name(InputDesk& desk, std::string_view folded) {
    for (WindowInfo& w : list_top_windows(desk))
        if (normalize_name(w.title).find(folded) != std::string::npos ||
            folded_app(w.app).find(folded) != std::string::npos)
            return std::move(w);
    return std::nullopt;
}

bool in_front(InputDesk& desk, WindowHandle window) { return desk.windows.foreground() == window; }

}  // namespace

std::string window_not_found_text() { return core::tr("That window wasn't found."); }

std::vector<WindowInfo> list_top_windows(InputDesk& desk) {
    std::vector<WindowInfo> out;
    for (const platform::TopWindow& w : desk.windows.list()) {
        if (!w.visible || w.title.empty() || w.owned || w.tool) continue;
        if (w.pid != 0 && w.pid == desk.own_pid) continue;
        std::string app;
        if (w.pid != 0)
            if (auto image = desk.windows.process_image_name(w.pid)) app = file_name(*image);
        const std::string lower = lower_case(app);
        if (std::find(kHiddenHosts.begin(), kHiddenHosts.end(), lower) != kHiddenHosts.end())
            continue;
        out.push_back({w.title, std::move(app), w.handle, desk.windows.minimized(w.handle)});
    }
    return out;
}

std::pair<bool, WindowHandle> foreground_other_window(InputDesk& desk) {
    const WindowHandle front = desk.windows.foreground();
    if (front == 0) return {false, 0};
    return {desk.windows.window_process_id(front) != desk.own_pid, front};
}

std::optional<WindowInfo> find_window(InputDesk& desk, bool by_handle, WindowHandle handle,
                                      std::optional<std::string_view> name) {
    std::string folded = name ? normalize_name(*name) : std::string();
    if (by_handle) {
        for (WindowInfo& w : list_top_windows(desk))
            if (w.handle == handle) return std::move(w);
        return std::nullopt;
    }
    if (folded.empty()) return std::nullopt;
    for (int look = 0; look < kNameLooks; ++look) {
        if (auto found = look_by_name(desk, folded)) return found;
        desk.sleep(kBetweenLooks);
    }
    return std::nullopt;
}

std::expected<NamedWindow, std::string> find_window_by_name(
    InputDesk& desk, std::optional<std::string_view> window) {
    std::optional<WindowInfo> found;
    if (window && !trim_blanks(*window).empty()) {
        found = find_window(desk, false, 0, trim_blanks(*window));
    } else {
        auto [other, front] = foreground_other_window(desk);
        std::optional<WindowHandle> target;
        if (other)
            target = front;
        else
            target = desk.state.marked_front_window();
        if (target) found = find_window(desk, true, *target, std::nullopt);
    }
    if (!found) return std::unexpected(window_not_found_text());
    const bool sensitive = holds_any(normalize_name(found->title), kSensitiveTitleWords);
    return NamedWindow{std::move(found->title), found->handle, sensitive};
}

std::optional<NameMatch> name_matches(std::string_view target, std::size_t index,
                                      std::string_view name, bool enabled) {
    const std::string folded(trim_blanks(normalize_name(name)));
    if (folded.empty() && !target.empty()) return std::nullopt;
    int rank;
    if (folded == target)
        rank = 0;
    else if (folded.starts_with(target))
        rank = 1;
    else if (folded.find(target) != std::string::npos)
        rank = 2;
    else
        return std::nullopt;
    return NameMatch{rank, !enabled, index};
}

void bring_to_front(InputDesk& desk, WindowHandle window) {
    if (desk.windows.minimized(window)) desk.windows.restore(window);
    desk.windows.activate(window, platform::Activation::application);
    if (in_front(desk, window)) return;
    // A key tap of the program's own lifts the focus-stealing guard, as the
    // user's own key would; it is not the user's input to keep.
    const InputRecord alt[] = {key_press(platform::VK_MENU), key_release(platform::VK_MENU)};
    send_inputs(desk, alt);
    desk.windows.activate(window, platform::Activation::pager);
    if (in_front(desk, window)) return;
    desk.windows.activate(window, platform::Activation::direct);
    desk.sleep(kAfterSwitch);
}

bool is_front_window(InputDesk& desk, WindowHandle window) {
    auto [other, front] = foreground_other_window(desk);
    if (!other) return false;
    if (front == window) return true;
    const auto listed = list_top_windows(desk);
    auto title_of = [&listed](WindowHandle h) -> std::optional<std::string> {
        for (const WindowInfo& w : listed)
            if (w.handle == h) return w.title;
        return std::nullopt;
    };
    const auto a = title_of(front), b = title_of(window);
    return a && b && !a->empty() && *a == *b;
}

void put_behind(InputDesk& desk, WindowHandle intruder, WindowHandle kept) {
    const WindowHandle front = desk.windows.foreground();
    if (front == intruder || front != kept) bring_to_front(desk, kept);
    desk.desktop.place_below(intruder, kept);
}

void hold_front(InputDesk& desk, const FrontHold& hold, std::uint32_t duration_ms) {
    if (!hold.active) return;
    const std::uint32_t start = desk.clock.tick_count();
    // The steps bound the loop should the tick stop.
    const std::uint32_t steps = duration_ms / kHoldStep.count() + 1;
    for (std::uint32_t step = 0; step < steps; ++step) {
        if (desk.clock.tick_count() - start >= duration_ms) return;
        desk.sleep(kHoldStep);
        if (!desk.windows.is_window(hold.previous)) return;
        auto [other, front] = foreground_other_window(desk);
        if (!other || front == hold.previous) continue;
        const bool was_there = std::find(hold.windows_before.begin(), hold.windows_before.end(),
                                         front) != hold.windows_before.end();
        if (!was_there || !user_input_since(desk, hold.since))
            put_behind(desk, front, hold.previous);
    }
}

bool user_input_since(InputDesk& desk, std::uint32_t tick) {
    const auto last = desk.clock.last_input_tick();
    if (!last) return false;
    const std::uint32_t own = desk.state.own_input_tick();
    // 0 is no input of the program's yet; ticks compare by their signed
    // difference, so the rule holds across the wrap.
    std::uint32_t reference = own == 0 ? tick : own + kOwnInputSpan;
    if (tick_after(tick, reference)) reference = tick;
    return tick_after(*last, reference);
}

void restore_front(InputDesk& desk, bool was_other, WindowHandle previous, WindowHandle target) {
    if (!was_other || previous == target) return;
    for (int round = 0; round < kRestoreRounds; ++round) {
        desk.sleep(kHoldStep);
        if (!desk.windows.is_window(previous)) return;
        if (is_front_window(desk, target)) bring_to_front(desk, previous);
    }
}

}  // namespace tovel::pc
