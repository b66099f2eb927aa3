#pragma once
// Other programs' controls as UI Automation gives them: a window's element
// tree in order, each element's control type and properties, the patterns
// that read and use it (invoke, value, toggle, expand, select, the default
// action), the focused element, and the window's text controls that take
// posted characters. An automation object serves one call and is dropped
// after it; its elements live as long as the caller holds them. Every call
// answers in bounded time: a program that does not answer gives an error.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"

namespace tovel::platform {

// Control type ids, with UI Automation's values.
inline constexpr int kUiaButton = 50000;
inline constexpr int kUiaCheckBox = 50002;
inline constexpr int kUiaComboBox = 50003;
inline constexpr int kUiaEdit = 50004;
inline constexpr int kUiaHyperlink = 50005;
inline constexpr int kUiaListItem = 50007;
inline constexpr int kUiaMenuItem = 50011;
inline constexpr int kUiaRadioButton = 50013;
inline constexpr int kUiaSlider = 50015;
inline constexpr int kUiaTabItem = 50019;
inline constexpr int kUiaText = 50020;
inline constexpr int kUiaTreeItem = 50024;
inline constexpr int kUiaCustom = 50025;
inline constexpr int kUiaDataItem = 50029;
inline constexpr int kUiaDocument = 50030;
inline constexpr int kUiaSplitButton = 50031;
inline constexpr int kUiaWindow = 50032;
inline constexpr int kUiaPane = 50033;

// One element of another program's tree; opaque, compared with Automation::same.
class UiaNode {
  public:
    virtual ~UiaNode() = default;
};
using UiaRef = std::shared_ptr<const UiaNode>;

enum class UiaPattern { invoke, value, expand_collapse, selection_item, toggle, legacy };

enum class ToggleState { off, on, indeterminate };

// A window's own text control, as posting characters finds it.
struct TextControl {
    UiaRef element;
    std::string class_name;  // "Edit" for one line, "RichEdit20W" for several
};

// A window as the automation finds it: its handle, its process and its title.
struct UiaWindow {
    WindowHandle handle = 0;
    std::uint32_t pid = 0;
    std::string title;
};

// Each call gives the system's message text on failure.
class Automation {
  public:
    virtual ~Automation() = default;

    // The window's root element.
    virtual std::expected<UiaRef, std::string> element_from_window(const UiaWindow& window) = 0;
    // Its first `limit` children in order; a child that cannot be had ends
    // the list there.
    virtual std::vector<UiaRef> children(const UiaRef& element, std::size_t limit) = 0;

    virtual std::expected<int, std::string> control_type(const UiaRef& element) = 0;
    virtual std::expected<std::string, std::string> name(const UiaRef& element) = 0;
    virtual std::expected<std::string, std::string> automation_id(const UiaRef& element) = 0;
    virtual std::expected<bool, std::string> offscreen(const UiaRef& element) = 0;
    virtual std::expected<bool, std::string> enabled(const UiaRef& element) = 0;
    virtual std::expected<bool, std::string> password(const UiaRef& element) = 0;

    // Whether the element offers the pattern; an error when asking fails.
    virtual std::expected<bool, std::string> has_pattern(const UiaRef& element,
                                                         UiaPattern pattern) = 0;
    // The patterns' calls, on an element that offers them.
    virtual std::expected<std::string, std::string> value(const UiaRef& element) = 0;
    virtual std::expected<bool, std::string> value_read_only(const UiaRef& element) = 0;
    virtual std::expected<void, std::string> set_value(const UiaRef& element,
                                                       std::string_view text) = 0;
    virtual std::expected<ToggleState, std::string> toggle_state(const UiaRef& element) = 0;
    virtual std::expected<void, std::string> toggle(const UiaRef& element) = 0;
    virtual std::expected<void, std::string> invoke(const UiaRef& element) = 0;
    virtual std::expected<void, std::string> select(const UiaRef& element) = 0;
    virtual std::expected<void, std::string> expand(const UiaRef& element) = 0;
    virtual std::expected<void, std::string> do_default_action(const UiaRef& element) = 0;

    // The element that has the keyboard focus, looked for under `root` (the
    // window's root element); none when no element there has it.
    virtual std::expected<UiaRef, std::string> focused_element(const UiaRef& root) = 0;
    virtual bool same(const UiaRef& a, const UiaRef& b) = 0;

    // The first failure that showed the program no longer answers; the walk
    // then stops rather than wait on every element.
    virtual std::optional<std::string> unanswered() const { return std::nullopt; }

    // The window's shown text controls, in order, as EnumChildWindows lists them.
    virtual std::vector<TextControl> text_controls(const UiaRef& root) = 0;
    // The number of characters the control holds.
    virtual std::expected<std::size_t, std::string> text_length(const UiaRef& control) = 0;
    // The UTF-16 units at the control's end as typed characters (WM_CHAR), the
    // caret left where it is: a CR is a line break where the control holds
    // several lines and nothing in a one-line one, as a typed Enter is. What
    // the control does not take is dropped.
    virtual void post_chars(const UiaRef& control, std::u16string_view units) = 0;
};

class Accessibility {
  public:
    virtual ~Accessibility() = default;
    // A new automation object for one call, or the system's message.
    virtual std::expected<std::unique_ptr<Automation>, std::string> create_automation() = 0;
};

// The desktop's AT-SPI registry on the accessibility bus (found through the
// session bus); each call waits for its answer at most `call_bound_ms`.
std::unique_ptr<Accessibility> system_accessibility(int call_bound_ms = 1500);

}  // namespace tovel::platform
