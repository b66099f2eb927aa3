#include "island/topmost.h"

#include <utility>

#include "platform/env.h"

namespace tovel::island {

namespace {

std::mutex g_glass_mutex;  // guards the table below, not the slots
std::array<GlassStackSlot, 2> g_glass;
// The window that had the keyboard when the island took it (main thread).
platform::WindowHandle g_keyboard_before = 0;

}  // namespace

std::array<std::atomic<platform::WindowHandle>, 2>& topmost_windows() {
    static std::array<std::atomic<platform::WindowHandle>, 2> slots{};
    return slots;
}

void set_glass_stack_slot(std::size_t slot, GlassStackSlot entry) {
    if (slot >= g_glass.size()) return;
    std::lock_guard lock(g_glass_mutex);
    g_glass[slot] = std::move(entry);
}

void make_tool_window(shell::Shell& shell, platform::Desktop& desktop, std::string_view label) {
    auto handle = window_hwnd(shell, label);
    if (!handle) return;
    std::uint32_t style = desktop.ex_style(*handle);
    (void)desktop.set_ex_style(*handle,
                               style | platform::WS_EX_NOACTIVATE | platform::WS_EX_TOOLWINDOW);
}

void keep_topmost(platform::Desktop& desktop, std::uint32_t event, platform::WindowHandle) {
    if (event != platform::EVENT_SYSTEM_FOREGROUND && event != platform::EVENT_SYSTEM_MINIMIZEEND)
        return;
    for (auto& slot : topmost_windows()) {
        platform::WindowHandle h = slot.load();
        if (h != 0 && desktop.window_visible(h)) (void)desktop.set_topmost(h);
    }
    std::array<GlassStackSlot, 2> glass;
    {
        std::lock_guard lock(g_glass_mutex);
        glass = g_glass;
    }
    for (const GlassStackSlot& slot : glass) {
        if (!slot.owner || !slot.mutex) continue;
        platform::WindowHandle owner = slot.owner->load();
        std::unique_lock lock(*slot.mutex, std::try_to_lock);
        if (!lock.owns_lock()) continue;  // busy: not re-ordered for this event
        platform::WindowHandle window = slot.glass_window ? slot.glass_window() : 0;
        if (owner != 0 && window != 0 && desktop.window_visible(window))
            (void)desktop.place_below(window, owner);
    }
}

std::expected<std::unique_ptr<TopmostKeeper>, std::string> install_topmost_keeper(
    shell::Shell& shell, platform::Desktop& desktop) {
#ifdef TOVEL_TEST_BUILD
    // For the end-to-end test that shows its stacking check can fail.
    if (platform::raw_env_var("TOVEL_TEST_NO_TOPMOST_KEEPER"))
        return std::unexpected(std::string("turned off for a test"));
#endif
    topmost_windows()[0].exchange(window_hwnd(shell, kIslandLabel).value_or(0));
    if (shell.has_window(kCompanionLabel))
        topmost_windows()[1].exchange(window_hwnd(shell, kCompanionLabel).value_or(0));
    auto hook = desktop.watch_window_events([&shell, &desktop](std::uint32_t event,
                                                               platform::WindowHandle window) {
        post_to_main(shell, [&desktop, event, window] { keep_topmost(desktop, event, window); });
    });
    if (!hook) return std::unexpected(hook.error());
    return std::make_unique<TopmostKeeper>(std::move(*hook));
}

void focus_window(shell::Shell& shell, platform::Desktop& desktop, bool focused,
                  platform::TopWindows* windows) {
    if (!shell.has_window(kIslandLabel)) return;
    const auto handle = window_hwnd(shell, kIslandLabel);
    if (handle) {
        if (focused) {
            const platform::WindowHandle before = desktop.foreground_window();
            if (before != 0 && before != *handle) g_keyboard_before = before;
        }
        std::uint32_t style = desktop.ex_style(*handle) & ~platform::WS_EX_NOACTIVATE;
        if (!focused) style |= platform::WS_EX_NOACTIVATE;
        (void)desktop.set_ex_style(*handle, style);
    }
    if (focused) {
        (void)shell.focus(kIslandLabel);
        return;
    }
    // Only while the island still has it: a window the user went to since keeps it.
    const platform::WindowHandle before = std::exchange(g_keyboard_before, 0);
    if (windows && handle && before != 0 && desktop.foreground_window() == *handle &&
        windows->is_window(before))
        (void)windows->set_foreground(before);
}

}  // namespace tovel::island
