// UI Automation on this desktop: the AT-SPI registry on the accessibility
// bus. A window's root element is the accessible frame of the window's
// process named like the window; roles map to control types, states to the
// properties, and the Action, Text, EditableText and Selection interfaces to
// the patterns. libatspi is not thread-safe, so one lock serialises every
// call, and each D-Bus call waits a bounded time: a program that stops
// answering gives an error, and the rest of that walk fails at once.
// The connection is the one the toolkit's own accessibility bridge answers
// this program's windows on from the main loop, so it stays on the default
// main context.
#include <atspi/atspi.h>

#include <cstring>
#include <deque>
#include <mutex>

#include "platform/uia.h"

namespace tovel::platform {

namespace {

std::recursive_mutex g_atspi;

// The walk of a window's own controls and of the focus search stops here.
constexpr std::size_t kSearchLimit = 900;

struct AtspiNode : UiaNode {
    explicit AtspiNode(AtspiAccessible* o) : object(o) {}
    ~AtspiNode() override {
        std::lock_guard lock(g_atspi);
        g_object_unref(object);
    }
    AtspiAccessible* object;
};

AtspiAccessible* of(const UiaRef& ref) { return static_cast<const AtspiNode&>(*ref).object; }

// Holds a GObject reference libatspi handed over.
template <class T>
struct Owned {
    T* p = nullptr;
    explicit Owned(T* v) : p(v) {}
    ~Owned() {
        if (p) g_object_unref(p);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    explicit operator bool() const { return p != nullptr; }
};

std::string take_string(gchar* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

bool has_state(AtspiAccessible* o, AtspiStateType state) {
    Owned<AtspiStateSet> set(atspi_accessible_get_state_set(o));
    return set && atspi_state_set_contains(set.p, state);
}

class AtspiAutomation : public Automation {
  public:
    std::expected<UiaRef, std::string> element_from_window(const UiaWindow& window) override {
        std::lock_guard lock(g_atspi);
        Owned<AtspiAccessible> desktop(atspi_get_desktop(0));
        if (!desktop)
            return std::unexpected(std::string("The accessibility registry isn't reachable."));
        GError* error = nullptr;
        const int apps = atspi_accessible_get_child_count(desktop.p, &error);
        if (error) return std::unexpected(failed(error));
        for (int i = 0; i < apps; ++i) {
            Owned<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.p, i, nullptr));
            if (!app) continue;
            if (window.pid != 0 && atspi_accessible_get_process_id(app.p, nullptr) != window.pid)
                continue;
            const int frames = atspi_accessible_get_child_count(app.p, nullptr);
            for (int j = 0; j < frames; ++j) {
                AtspiAccessible* frame = atspi_accessible_get_child_at_index(app.p, j, nullptr);
                if (!frame) continue;
                if (take_string(atspi_accessible_get_name(frame, nullptr)) == window.title)
                    return std::make_shared<AtspiNode>(frame);
                g_object_unref(frame);
            }
        }
        return std::unexpected(std::string("The window's program shows no accessibility tree."));
    }

    std::vector<UiaRef> children(const UiaRef& element, std::size_t limit) override {
        std::lock_guard lock(g_atspi);
        std::vector<UiaRef> out;
        if (unanswered_) return out;
        GError* error = nullptr;
        const int count = atspi_accessible_get_child_count(of(element), &error);
        if (error) {
            failed(error);
            return out;
        }
        for (int i = 0; i < count && out.size() < limit; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(of(element), i, &error);
            if (error) failed(error);
            if (!child) break;
            out.push_back(std::make_shared<AtspiNode>(child));
        }
        return out;
    }

    std::expected<int, std::string> control_type(const UiaRef& element) override {
        std::lock_guard lock(g_atspi);
        auto role = role_of(of(element));
        if (!role) return std::unexpected(role.error());
        switch (*role) {
            case ATSPI_ROLE_PUSH_BUTTON:
            case ATSPI_ROLE_TOGGLE_BUTTON:
                return kUiaButton;
            case ATSPI_ROLE_CHECK_BOX:
                return kUiaCheckBox;
            case ATSPI_ROLE_COMBO_BOX:
                return kUiaComboBox;
            case ATSPI_ROLE_ENTRY:
            case ATSPI_ROLE_PASSWORD_TEXT:
            case ATSPI_ROLE_SPIN_BUTTON:
                return kUiaEdit;
            case ATSPI_ROLE_TEXT:
                return has_state(of(element), ATSPI_STATE_MULTI_LINE) ? kUiaDocument : kUiaEdit;
            case ATSPI_ROLE_DOCUMENT_FRAME:
            case ATSPI_ROLE_DOCUMENT_TEXT:
            case ATSPI_ROLE_DOCUMENT_WEB:
            case ATSPI_ROLE_DOCUMENT_EMAIL:
                return kUiaDocument;
            case ATSPI_ROLE_LINK:
                return kUiaHyperlink;
            case ATSPI_ROLE_LIST_ITEM:
                return kUiaListItem;
            case ATSPI_ROLE_TREE_ITEM:
                return kUiaTreeItem;
            case ATSPI_ROLE_TABLE_CELL:
                return kUiaDataItem;
            case ATSPI_ROLE_MENU_ITEM:
            case ATSPI_ROLE_CHECK_MENU_ITEM:
            case ATSPI_ROLE_RADIO_MENU_ITEM:
            case ATSPI_ROLE_TEAROFF_MENU_ITEM:
                return kUiaMenuItem;
            case ATSPI_ROLE_RADIO_BUTTON:
                return kUiaRadioButton;
            case ATSPI_ROLE_SLIDER:
                return kUiaSlider;
            case ATSPI_ROLE_PAGE_TAB:
                return kUiaTabItem;
            case ATSPI_ROLE_FRAME:
            case ATSPI_ROLE_WINDOW:
            case ATSPI_ROLE_DIALOG:
                return kUiaWindow;
            case ATSPI_ROLE_LABEL:
            case ATSPI_ROLE_STATIC:
                return kUiaText;
            case ATSPI_ROLE_PANEL:
            case ATSPI_ROLE_FILLER:
            case ATSPI_ROLE_SCROLL_PANE:
            case ATSPI_ROLE_VIEWPORT:
                return kUiaPane;
            default:
                return kUiaCustom;
        }
    }

    std::expected<std::string, std::string> name(const UiaRef& element) override {
        std::lock_guard lock(g_atspi);
        return text_call(atspi_accessible_get_name, of(element));
    }
    std::expected<std::string, std::string> automation_id(const UiaRef& element) override {
        std::lock_guard lock(g_atspi);
        return text_call(atspi_accessible_get_accessible_id, of(element));
    }
    std::expected<bool, std::string> offscreen(const UiaRef& element) override {
        std::lock_guard lock(g_atspi);
        if (unanswered_) return std::unexpected(*unanswered_);
        return !has_state(of(element), ATSPI_STATE_SHOWING);
    }
    std::expected<bool, std::string> enabled(const UiaRef& element) override {
        std::lock_guard lock(g_atspi);
        if (unanswered_) return std::unexpected(*unanswered_);
        return has_state(of(element), ATSPI_STATE_ENABLED);
    }
    std::expected<bool, std::string> password(const UiaRef& element) override {
        std::lock_guard lock(g_atspi);
        auto role = role_of(of(element));
        if (!role) return std::unexpected(role.error());
        return *role == ATSPI_ROLE_PASSWORD_TEXT;
    }

    std::expected<bool, std::string> has_pattern(const UiaRef& element,
                                                 UiaPattern pattern) override {
        std::lock_guard lock(g_atspi);
        if (unanswered_) return std::unexpected(*unanswered_);
        AtspiAccessible* o = of(element);
        switch (pattern) {
            case UiaPattern::invoke:
            case UiaPattern::legacy:
                return action_count(o) > 0;
            case UiaPattern::value: {
                Owned<AtspiText> text(atspi_accessible_get_text_iface(o));
                return static_cast<bool>(text);
            }
            case UiaPattern::toggle: {
                auto role = role_of(o);
                if (!role) return std::unexpected(role.error());
                const bool checkable =
                    has_state(o, ATSPI_STATE_CHECKABLE) || *role == ATSPI_ROLE_CHECK_BOX ||
                    *role == ATSPI_ROLE_TOGGLE_BUTTON || *role == ATSPI_ROLE_RADIO_BUTTON ||
                    *role == ATSPI_ROLE_CHECK_MENU_ITEM || *role == ATSPI_ROLE_RADIO_MENU_ITEM;
                return checkable && action_count(o) > 0;
            }
            case UiaPattern::expand_collapse:
                return has_state(o, ATSPI_STATE_EXPANDABLE) && action_count(o) > 0;
            case UiaPattern::selection_item: {
                Owned<AtspiAccessible> parent(atspi_accessible_get_parent(o, nullptr));
                if (!parent) return false;
                Owned<AtspiSelection> selection(atspi_accessible_get_selection_iface(parent.p));
                return static_cast<bool>(selection);
            }
        }
        return false;
    }

    std::expected<std::string, std::string> value(const UiaRef& element) override {
        std::lock_guard lock(g_atspi);
        if (unanswered_) return std::unexpected(*unanswered_);
        Owned<AtspiText> text(atspi_accessible_get_text_iface(of(element)));
        if (!text) return std::unexpected(std::string("The element has no text."));
        GError* error = nullptr;
        const int count = atspi_text_get_character_count(text.p, &error);
        if (error) return std::unexpected(failed(error));
        gchar* all = atspi_text_get_text(text.p, 0, count, &error);
        if (error) return std::unexpected(failed(error));
        return take_string(all);
    }
    std::expected<bool, std::string> value_read_only(const UiaRef& element) override {
        std::lock_guard lock(g_atspi);
        if (unanswered_) return std::unexpected(*unanswered_);
        Owned<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(of(element)));
        return !editable || !has_state(of(element), ATSPI_STATE_EDITABLE);
    }
    std::expected<void, std::string> set_value(const UiaRef& element,
                                               std::string_view text) override {
        std::lock_guard lock(g_atspi);
        if (unanswered_) return std::unexpected(*unanswered_);
        Owned<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(of(element)));
        if (!editable) return std::unexpected(std::string("The element's text can't be changed."));
        GError* error = nullptr;
        const std::string contents(text);
        if (!atspi_editable_text_set_text_contents(editable.p, contents.c_str(), &error))
            return std::unexpected(error ? failed(error) : std::string("The text wasn't set."));
        return {};
    }
    std::expected<ToggleState, std::string> toggle_state(const UiaRef& element) override {
        std::lock_guard lock(g_atspi);
        if (unanswered_) return std::unexpected(*unanswered_);
        if (has_state(of(element), ATSPI_STATE_CHECKED)) return ToggleState::on;
        if (has_state(of(element), ATSPI_STATE_INDETERMINATE)) return ToggleState::indeterminate;
        return ToggleState::off;
    }
    std::expected<void, std::string> toggle(const UiaRef& element) override {
        return first_action(element);
    }
    std::expected<void, std::string> invoke(const UiaRef& element) override {
        return first_action(element);
    }
    std::expected<void, std::string> expand(const UiaRef& element) override {
        {
            std::lock_guard lock(g_atspi);
            if (has_state(of(element), ATSPI_STATE_EXPANDED)) return {};
        }
        return first_action(element);
    }
    std::expected<void, std::string> do_default_action(const UiaRef& element) override {
        return first_action(element);
    }
    std::expected<void, std::string> select(const UiaRef& element) override {
        std::lock_guard lock(g_atspi);
        if (unanswered_) return std::unexpected(*unanswered_);
        GError* error = nullptr;
        Owned<AtspiAccessible> parent(atspi_accessible_get_parent(of(element), &error));
        if (error) return std::unexpected(failed(error));
        Owned<AtspiSelection> selection(parent ? atspi_accessible_get_selection_iface(parent.p)
                                               : nullptr);
        if (!selection) return std::unexpected(std::string("The element can't be selected."));
        const int index = atspi_accessible_get_index_in_parent(of(element), &error);
        if (error) return std::unexpected(failed(error));
        if (!atspi_selection_select_child(selection.p, index, &error))
            return std::unexpected(error ? failed(error)
                                         : std::string("The element wasn't selected."));
        return {};
    }

    std::expected<UiaRef, std::string> focused_element(const UiaRef& root) override {
        std::lock_guard lock(g_atspi);
        if (unanswered_) return std::unexpected(*unanswered_);
        UiaRef found;
        search(root, [&](const UiaRef& e) {
            if (!has_state(of(e), ATSPI_STATE_FOCUSED)) return false;
            found = e;
            return true;
        });
        if (unanswered_) return std::unexpected(*unanswered_);
        return found;
    }
    bool same(const UiaRef& a, const UiaRef& b) override {
        if (!a || !b) return false;
        AtspiObject* x = ATSPI_OBJECT(of(a));
        AtspiObject* y = ATSPI_OBJECT(of(b));
        if (x == y) return true;
        return x->app && y->app && x->path && y->path && std::strcmp(x->path, y->path) == 0 &&
               x->app->bus_name && y->app->bus_name &&
               std::strcmp(x->app->bus_name, y->app->bus_name) == 0;
    }
    std::optional<std::string> unanswered() const override { return unanswered_; }

    std::vector<TextControl> text_controls(const UiaRef& root) override {
        std::lock_guard lock(g_atspi);
        std::vector<TextControl> out;
        search(root, [&](const UiaRef& e) {
            AtspiAccessible* o = of(e);
            if (!has_state(o, ATSPI_STATE_SHOWING) || !has_state(o, ATSPI_STATE_EDITABLE))
                return false;
            Owned<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(o));
            if (editable)
                out.push_back({e, has_state(o, ATSPI_STATE_MULTI_LINE) ? "RichEdit20W" : "Edit"});
            return false;
        });
        return out;
    }
    std::expected<std::size_t, std::string> text_length(const UiaRef& control) override {
        std::lock_guard lock(g_atspi);
        if (unanswered_) return std::unexpected(*unanswered_);
        Owned<AtspiText> text(atspi_accessible_get_text_iface(of(control)));
        if (!text) return std::size_t{0};
        GError* error = nullptr;
        const int count = atspi_text_get_character_count(text.p, &error);
        if (error) return std::unexpected(failed(error));
        return static_cast<std::size_t>(count < 0 ? 0 : count);
    }
    void post_chars(const UiaRef& control, std::u16string_view units) override {
        std::lock_guard lock(g_atspi);
        if (unanswered_) return;
        AtspiAccessible* o = of(control);
        const bool lines = has_state(o, ATSPI_STATE_MULTI_LINE);
        std::u16string typed;
        for (char16_t u : units)
            if (u != u'\r')
                typed += u;
            else if (lines)
                typed += u'\n';
        gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(typed.data()),
                                      static_cast<glong>(typed.size()), nullptr, nullptr, nullptr);
        if (!utf8) return;
        Owned<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(o));
        Owned<AtspiText> text(atspi_accessible_get_text_iface(o));
        if (editable && text) {
            GError* error = nullptr;
            const int end = atspi_text_get_character_count(text.p, &error);
            if (!error)
                atspi_editable_text_insert_text(editable.p, end, utf8,
                                                static_cast<gint>(std::strlen(utf8)), &error);
            if (error) failed(error);
        }
        g_free(utf8);
    }

  private:
    // The error's text; a program that did not answer (or went away) marks
    // the automation as unanswered.
    std::string failed(GError* error) {
        std::string message = error->message ? error->message : "AT-SPI call failed";
        g_error_free(error);
        if (message.find("NoReply") != std::string::npos ||
            message.find("Did not receive a reply") != std::string::npos ||
            message.find("ServiceUnknown") != std::string::npos ||
            message.find("was not provided by any") != std::string::npos ||
            message.find("Disconnected") != std::string::npos) {
            if (!unanswered_) unanswered_ = message;
        }
        return message;
    }

    std::expected<AtspiRole, std::string> role_of(AtspiAccessible* o) {
        if (unanswered_) return std::unexpected(*unanswered_);
        GError* error = nullptr;
        const AtspiRole role = atspi_accessible_get_role(o, &error);
        if (error) return std::unexpected(failed(error));
        return role;
    }

    std::expected<std::string, std::string> text_call(gchar* (*call)(AtspiAccessible*, GError**),
                                                      AtspiAccessible* o) {
        if (unanswered_) return std::unexpected(*unanswered_);
        GError* error = nullptr;
        gchar* s = call(o, &error);
        if (error) {
            g_free(s);
            return std::unexpected(failed(error));
        }
        return take_string(s);
    }

    int action_count(AtspiAccessible* o) {
        Owned<AtspiAction> action(atspi_accessible_get_action_iface(o));
        if (!action) return 0;
        GError* error = nullptr;
        const int n = atspi_action_get_n_actions(action.p, &error);
        if (error) {
            failed(error);
            return 0;
        }
        return n;
    }

    std::expected<void, std::string> first_action(const UiaRef& element) {
        std::lock_guard lock(g_atspi);
        if (unanswered_) return std::unexpected(*unanswered_);
        Owned<AtspiAction> action(atspi_accessible_get_action_iface(of(element)));
        if (!action) return std::unexpected(std::string("The element has no action."));
        GError* error = nullptr;
        if (!atspi_action_do_action(action.p, 0, &error))
            return std::unexpected(error ? failed(error) : std::string("The action failed."));
        return {};
    }

    // Breadth first under `root` (itself excluded), at most kSearchLimit
    // elements, until `hit` says so.
    template <class F>
    void search(const UiaRef& root, F hit) {
        std::deque<UiaRef> queue{root};
        for (std::size_t taken = 0; taken < kSearchLimit && !queue.empty() && !unanswered_;
             ++taken) {
            UiaRef e = std::move(queue.front());
            queue.pop_front();
            if (taken > 0 && hit(e)) return;
            for (UiaRef& c : children(e, kSearchLimit)) queue.push_back(std::move(c));
        }
    }

    std::optional<std::string> unanswered_;
};

class AtspiAccessibility : public Accessibility {
  public:
    explicit AtspiAccessibility(int bound_ms) : bound_ms_(bound_ms) {}
    std::expected<std::unique_ptr<Automation>, std::string> create_automation() override {
        std::lock_guard lock(g_atspi);
        if (!started_) {
            const int result = atspi_init();
            if (result != 0 && result != 1)
                return std::unexpected(std::string("The accessibility bus isn't reachable."));
            // The bound holds from a program's first moment on: no grace for
            // one that has just started.
            atspi_set_timeout(bound_ms_, -1);
            started_ = true;
        }
        return std::make_unique<AtspiAutomation>();
    }

  private:
    int bound_ms_;
    bool started_ = false;
};

}  // namespace

std::unique_ptr<Accessibility> system_accessibility(int call_bound_ms) {
    return std::make_unique<AtspiAccessibility>(call_bound_ms);
}

}  // namespace tovel::platform
