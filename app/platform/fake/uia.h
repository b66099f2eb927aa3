#pragma once
// A UI Automation tree per window that tests build: elements with their
// control type, properties, patterns, value, toggle state and focus, text
// controls that take posted characters, and a failure for any call of any
// element on demand (or for making the automation object, or the program
// not answering). What the patterns did is logged in order.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/uia.h"

namespace tovel::platform::fake {

struct FakeElement {
    int type = kUiaPane;
    std::string name{};
    std::string automation_id{};
    bool offscreen = false;
    bool enabled = true;
    bool password = false;
    std::set<UiaPattern> patterns{};
    std::string value{};
    bool read_only = false;
    ToggleState toggle_state = ToggleState::off;
    bool focused = false;
    std::string class_name{};  // a text control of the window when not empty
    // A call's name ("name", "value", "invoke", "children", ...) and the error it gives.
    std::map<std::string, std::string> failures{};
    std::vector<std::shared_ptr<FakeElement>> children{};

    FakeElement& add(FakeElement child) {
        children.push_back(std::make_shared<FakeElement>(std::move(child)));
        return *children.back();
    }
};

// The elements the tests build most, each with the patterns of its kind.
inline FakeElement fake_button(std::string name, bool enabled = true) {
    FakeElement e;
    e.type = kUiaButton;
    e.name = std::move(name);
    e.enabled = enabled;
    e.patterns = {UiaPattern::invoke, UiaPattern::legacy};
    return e;
}
inline FakeElement fake_edit(std::string name, std::string value = {}, int type = kUiaEdit) {
    FakeElement e;
    e.type = type;
    e.name = std::move(name);
    e.value = std::move(value);
    e.patterns = {UiaPattern::value, UiaPattern::legacy};
    return e;
}
inline FakeElement fake_check_box(std::string name, bool ticked) {
    FakeElement e;
    e.type = kUiaCheckBox;
    e.name = std::move(name);
    e.toggle_state = ticked ? ToggleState::on : ToggleState::off;
    e.patterns = {UiaPattern::toggle, UiaPattern::legacy};
    return e;
}

class FakeAccessibility : public Accessibility {
  public:
    // The window's root element; a window without one fails ElementFromHandle.
    FakeElement& window(WindowHandle handle) {
        std::lock_guard lock(mutex_);
        auto& slot = roots_[handle];
        if (!slot) slot = std::make_shared<FakeElement>(FakeElement{.type = kUiaWindow});
        return *slot;
    }
    void fail_create(std::optional<std::string> error) {
        std::lock_guard lock(mutex_);
        create_error_ = std::move(error);
    }
    // Every call after this many fails as a program that stopped answering.
    void stop_answering_after(std::optional<int> calls) {
        std::lock_guard lock(mutex_);
        answer_budget_ = calls;
    }
    // What the patterns did, in order: "invoke Salvar", "set_value Nome=texto", ...
    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    int created() {
        std::lock_guard lock(mutex_);
        return created_;
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::expected<std::unique_ptr<Automation>, std::string> create_automation() override;

  private:
    friend class FakeAutomation;
    std::mutex mutex_;
    std::map<WindowHandle, std::shared_ptr<FakeElement>> roots_;
    std::optional<std::string> create_error_;
    std::optional<int> answer_budget_;
    std::vector<std::string> log_;
    int created_ = 0;
    int calls_ = 0;
};

}  // namespace tovel::platform::fake
