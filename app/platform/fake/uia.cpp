#include "platform/fake/uia.h"

#include <glib.h>

#include <functional>

namespace tovel::platform::fake {

namespace {

struct FakeNode : UiaNode {
    explicit FakeNode(std::shared_ptr<FakeElement> e) : element(std::move(e)) {}
    std::shared_ptr<FakeElement> element;
};

FakeElement& of(const UiaRef& ref) { return *static_cast<const FakeNode&>(*ref).element; }

const char* pattern_word(UiaPattern p) {
    switch (p) {
        case UiaPattern::invoke:
            return "invoke_pattern";
        case UiaPattern::value:
            return "value_pattern";
        case UiaPattern::expand_collapse:
            return "expand_collapse_pattern";
        case UiaPattern::selection_item:
            return "selection_item_pattern";
        case UiaPattern::toggle:
            return "toggle_pattern";
        case UiaPattern::legacy:
            return "legacy_pattern";
    }
    return "pattern";
}

}  // namespace

class FakeAutomation : public Automation {
  public:
    explicit FakeAutomation(FakeAccessibility& owner) : owner_(owner) {}

    std::expected<UiaRef, std::string> element_from_window(const UiaWindow& window) override {
        std::lock_guard lock(owner_.mutex_);
        if (auto gone = spend()) return std::unexpected(*gone);
        auto it = owner_.roots_.find(window.handle);
        if (it == owner_.roots_.end()) return std::unexpected(std::string("Element not found."));
        if (auto e = failure(*it->second, "root")) return std::unexpected(*e);
        return node(it->second);
    }
    std::vector<UiaRef> children(const UiaRef& element, std::size_t limit) override {
        std::lock_guard lock(owner_.mutex_);
        std::vector<UiaRef> out;
        if (spend() || failure(of(element), "children")) return out;
        for (const auto& c : of(element).children) {
            if (out.size() >= limit || failure(*c, "sibling")) break;
            out.push_back(node(c));
        }
        return out;
    }
    std::expected<int, std::string> control_type(const UiaRef& e) override {
        return read<int>(e, "control_type", [](FakeElement& f) { return f.type; });
    }
    std::expected<std::string, std::string> name(const UiaRef& e) override {
        return read<std::string>(e, "name", [](FakeElement& f) { return f.name; });
    }
    std::expected<std::string, std::string> automation_id(const UiaRef& e) override {
        return read<std::string>(e, "automation_id",
                                 [](FakeElement& f) { return f.automation_id; });
    }
    std::expected<bool, std::string> offscreen(const UiaRef& e) override {
        return read<bool>(e, "offscreen", [](FakeElement& f) { return f.offscreen; });
    }
    std::expected<bool, std::string> enabled(const UiaRef& e) override {
        return read<bool>(e, "enabled", [](FakeElement& f) { return f.enabled; });
    }
    std::expected<bool, std::string> password(const UiaRef& e) override {
        return read<bool>(e, "password", [](FakeElement& f) { return f.password; });
    }
    std::expected<bool, std::string> has_pattern(const UiaRef& e, UiaPattern p) override {
        return read<bool>(e, pattern_word(p),
                          [p](FakeElement& f) { return f.patterns.contains(p); });
    }
    std::expected<std::string, std::string> value(const UiaRef& e) override {
        return read<std::string>(e, "value", [](FakeElement& f) { return f.value; });
    }
    std::expected<bool, std::string> value_read_only(const UiaRef& e) override {
        return read<bool>(e, "read_only", [](FakeElement& f) { return f.read_only; });
    }
    std::expected<void, std::string> set_value(const UiaRef& e, std::string_view text) override {
        std::string detail = "=";
        detail += text;
        return act(
            e, "set_value", [text](FakeElement& f) { f.value = std::string(text); }, detail);
    }
    std::expected<ToggleState, std::string> toggle_state(const UiaRef& e) override {
        return read<ToggleState>(e, "toggle_state", [](FakeElement& f) { return f.toggle_state; });
    }
    std::expected<void, std::string> toggle(const UiaRef& e) override {
        return act(e, "toggle", [](FakeElement& f) {
            f.toggle_state = f.toggle_state == ToggleState::on ? ToggleState::off : ToggleState::on;
        });
    }
    std::expected<void, std::string> invoke(const UiaRef& e) override {
        return act(e, "invoke", [](FakeElement&) {});
    }
    std::expected<void, std::string> select(const UiaRef& e) override {
        return act(e, "select", [](FakeElement&) {});
    }
    std::expected<void, std::string> expand(const UiaRef& e) override {
        return act(e, "expand", [](FakeElement&) {});
    }
    std::expected<void, std::string> do_default_action(const UiaRef& e) override {
        return act(e, "default_action", [](FakeElement&) {});
    }
    std::expected<UiaRef, std::string> focused_element(const UiaRef& root) override {
        std::lock_guard lock(owner_.mutex_);
        if (auto gone = spend()) return std::unexpected(*gone);
        if (auto e = failure(of(root), "focused")) return std::unexpected(*e);
        std::function<std::shared_ptr<FakeElement>(const std::shared_ptr<FakeElement>&)> find =
            [&](const std::shared_ptr<FakeElement>& at) -> std::shared_ptr<FakeElement> {
            if (at->focused) return at;
            for (const auto& c : at->children)
                if (auto f = find(c)) return f;
            return nullptr;
        };
        auto found = find(static_cast<const FakeNode&>(*root).element);
        return found ? node(found) : UiaRef{};
    }
    bool same(const UiaRef& a, const UiaRef& b) override { return a && b && &of(a) == &of(b); }
    std::optional<std::string> unanswered() const override { return unanswered_; }

    std::vector<TextControl> text_controls(const UiaRef& root) override {
        std::lock_guard lock(owner_.mutex_);
        std::vector<TextControl> out;
        std::function<void(const std::shared_ptr<FakeElement>&)> walk =
            [&](const std::shared_ptr<FakeElement>& at) {
                for (const auto& c : at->children) {
                    if (!c->class_name.empty() && !c->offscreen)
                        out.push_back({node(c), c->class_name});
                    walk(c);
                }
            };
        walk(static_cast<const FakeNode&>(*root).element);
        return out;
    }
    std::expected<std::size_t, std::string> text_length(const UiaRef& e) override {
        return read<std::size_t>(e, "text_length", [](FakeElement& f) { return f.value.size(); });
    }
    void post_chars(const UiaRef& e, std::u16string_view units) override {
        std::lock_guard lock(owner_.mutex_);
        std::string text;
        if (gchar* utf8 =
                g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(units.data()),
                                static_cast<glong>(units.size()), nullptr, nullptr, nullptr)) {
            text = utf8;
            g_free(utf8);
        }
        of(e).value += text;
        owner_.log_.push_back("post " + of(e).class_name + "=" + text);
    }

  private:
    UiaRef node(std::shared_ptr<FakeElement> e) { return std::make_shared<FakeNode>(std::move(e)); }

    // Under the owner's lock: one call spent; the error once the program stopped answering.
    std::optional<std::string> spend() {
        ++owner_.calls_;
        if (owner_.answer_budget_) {
            if (*owner_.answer_budget_ <= 0) {
                unanswered_ = "The program did not answer in time.";
                return unanswered_;
            }
            --*owner_.answer_budget_;
        }
        return std::nullopt;
    }
    static std::optional<std::string> failure(const FakeElement& e, const std::string& call) {
        auto it = e.failures.find(call);
        if (it == e.failures.end()) return std::nullopt;
        return it->second;
    }
    template <class T, class F>
    std::expected<T, std::string> read(const UiaRef& e, const char* call, F get) {
        std::lock_guard lock(owner_.mutex_);
        if (auto gone = spend()) return std::unexpected(*gone);
        if (auto f = failure(of(e), call)) return std::unexpected(*f);
        return get(of(e));
    }
    template <class F>
    std::expected<void, std::string> act(const UiaRef& e, const char* call, F change,
                                         std::string detail = {}) {
        std::lock_guard lock(owner_.mutex_);
        if (auto gone = spend()) return std::unexpected(*gone);
        if (auto f = failure(of(e), call)) return std::unexpected(*f);
        change(of(e));
        std::string line = call;
        line += ' ';
        line += of(e).name;
        line += detail;
        owner_.log_.push_back(std::move(line));
        return {};
    }

    FakeAccessibility& owner_;
    std::optional<std::string> unanswered_;
};

std::expected<std::unique_ptr<Automation>, std::string> FakeAccessibility::create_automation() {
    std::lock_guard lock(mutex_);
    if (create_error_) return std::unexpected(*create_error_);
    ++created_;
    return std::make_unique<FakeAutomation>(*this);
}

}  // namespace tovel::platform::fake
