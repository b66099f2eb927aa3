#include "core/json.h"

#include <vector>

namespace tovel::core {

namespace {

// Builds the document through the SAX interface so that depth and duplicate
// keys are checked where the library itself does not.
class Builder : public nlohmann::json_sax<Json> {
public:
    explicit Builder(DuplicateKeys dup) : dup_(dup) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& k) override {
        Json& obj = *stack_.back();
        if (dup_ == DuplicateKeys::reject && obj.contains(k)) {
            return fail("duplicate key \"" + k + "\"");
        }
        key_ = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        std::string what = ex.what();
        if (auto p = what.find("] "); what.rfind("[json.exception", 0) == 0 && p != std::string::npos) {
            what.erase(0, p + 2);
        }
        return fail(what);
    }

    Json root;
    std::string error;

private:
    bool fail(std::string why) {
        if (error.empty()) error = std::move(why);
        return false;
    }
    Json* place(Json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        Json& slot = parent[key_];
        slot = std::move(v);
        return &slot;
    }
    bool put(Json v) {
        place(std::move(v));
        return true;
    }
    bool open(Json v) {
        if (static_cast<int>(stack_.size()) >= kMaxJsonDepth) {
            return fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        }
        stack_.push_back(place(std::move(v)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    DuplicateKeys dup_;
    std::vector<Json*> stack_;
    std::string key_;
};

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text, DuplicateKeys dup) {
    // The library skips a byte-order mark silently; here it is an error.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
        return std::unexpected(std::string("expected value at line 1 column 1 (byte-order mark)"));
    }
    Builder b(dup);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception& e) {
        b.error = e.what();
    }
    if (!ok) return std::unexpected(b.error.empty() ? std::string("invalid JSON") : b.error);
    return std::move(b.root);
}

}  // namespace tovel::core
