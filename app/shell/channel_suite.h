#pragma once
// The command and event tests every backend passes. A harness drives the
// backend's pages: the headless one calls its simulated pages, the GTK one
// runs scripts in real pages.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/command.h"
#include "shell/shell.h"

namespace tovel::shell::test {

struct PageEvent {
    std::string event;
    core::Json payload;
    bool operator==(const PageEvent&) const = default;
};

class ChannelHarness {
public:
    virtual ~ChannelHarness() = default;
    virtual Shell& shell() = 0;
    // Runs `f` on the main thread and waits for it.
    virtual void on_main(std::function<void()> f) = 0;
    // Opens a window with one of the program's pages and waits until it has loaded.
    virtual void open_page(const std::string& label) = 0;
    // Opens a window with a page of another origin.
    virtual void open_foreign_page(const std::string& label) = 0;
    // Reloads the page and waits until the new one has loaded; `same_turn` runs
    // on the main thread right before the reload, in the same task.
    virtual void reload(const std::string& label, std::function<void()> same_turn = {}) = 0;
    // Sends the calls at once from the page and answers each one's outcome.
    virtual std::vector<core::Reply> invoke_all(const std::string& label,
                                                const std::vector<std::pair<std::string, core::Json>>& calls) = 0;
    virtual core::Reply invoke_raw(const std::string& label, const std::string& command, const std::string& body,
                                   const std::vector<std::pair<std::string, std::string>>& headers) = 0;
    // Posts a call straight to the channel with the given key, as a page without
    // the internals object could.
    virtual core::Reply invoke_with_key(const std::string& label, const std::string& command,
                                        const std::string& key) = 0;
    virtual void listen(const std::string& label, const std::string& event, std::optional<std::string> target) = 0;
    // Waits until the page has seen at least `count` events and answers them all.
    virtual std::vector<PageEvent> events(const std::string& label, size_t count) = 0;

    // Remote sites: the origin of one, an address on it, an address whose load fails.
    virtual std::string remote_origin() = 0;
    virtual std::string remote_page() = 0;
    virtual std::string unreachable_page() = 0;
    // Opens the window and waits until its first page load has ended.
    virtual void open_remote(WindowSpec spec) = 0;
    // Navigates the window and waits until that load has ended.
    virtual void go(const std::string& label, const std::string& url) = 0;
    // The page's top frame dispatches the channel's event with this detail.
    virtual void post_from_page(const std::string& label, const core::Json& detail) = 0;
};

// Answers nothing when the backend cannot run here; the tests then skip.
using HarnessFactory = std::function<std::unique_ptr<ChannelHarness>()>;

class ChannelSuite : public ::testing::TestWithParam<HarnessFactory> {
protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<ChannelHarness> h;
    struct Held;
    std::shared_ptr<Held> held;
};

}  // namespace tovel::shell::test
