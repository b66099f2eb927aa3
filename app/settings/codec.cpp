#include "settings/codec.h"

#include <cmath>

namespace tovel::settings::detail {

namespace {

class TokenHandler : public nlohmann::json_sax<core::Json> {
  public:
    TokenHandler(const char* begin, const std::size_t* consumed)
        : begin_(begin), consumed_(consumed) {}

    bool null() override { return scalar(TokenKind::null); }
    bool boolean(bool v) override {
        tokens.back().boolean = v;
        return scalar(TokenKind::boolean);
    }
    bool number_integer(number_integer_t v) override {
        if (v >= 0) return number_unsigned(static_cast<number_unsigned_t>(v));
        tokens.back().integer = v;
        return number(TokenKind::integer);
    }
    bool number_unsigned(number_unsigned_t v) override {
        tokens.back().unsigned_integer = v;
        return number(TokenKind::unsigned_integer);
    }
    bool number_float(number_float_t v, const string_t&) override {
        tokens.back().floating = v;
        return number(TokenKind::floating);
    }
    bool string(string_t& v) override {
        tokens.back().text = std::move(v);
        return scalar(TokenKind::string);
    }
    bool binary(binary_t&) override { return false; }
    bool key(string_t& k) override {
        tokens.back().text = std::move(k);
        return scalar(TokenKind::key);
    }
    bool start_object(std::size_t) override { return open(TokenKind::object_begin); }
    bool end_object() override { return close(TokenKind::object_end); }
    bool start_array(std::size_t) override { return open(TokenKind::array_begin); }
    bool end_array() override { return close(TokenKind::array_end); }

    // The shared reading reports the parser's errors itself.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    // The last token is always the one being filled in.
    std::vector<Token> tokens = std::vector<Token>(1);

  private:
    std::size_t offset() const { return *consumed_; }
    bool scalar(TokenKind kind) {
        tokens.back().kind = kind;
        tokens.back().offset = offset();
        tokens.emplace_back();
        return true;
    }
    // The parser reads one byte past a number to see where it ends (none at
    // the end of the text); that byte is not the number's.
    bool number(TokenKind kind) {
        scalar(kind);
        Token& t = tokens[tokens.size() - 2];
        if (t.offset > 0 && std::string_view("0123456789.eE+-").find(begin_[t.offset - 1]) ==
                                std::string_view::npos) {
            --t.offset;
        }
        return true;
    }
    bool open(TokenKind kind) {
        open_.push_back(tokens.size() - 1);
        return scalar(kind);
    }
    bool close(TokenKind kind) {
        tokens[open_.back()].close = tokens.size() - 1;
        open_.pop_back();
        return scalar(kind);
    }

    const char* begin_;
    const std::size_t* consumed_;
    std::vector<std::size_t> open_;
};

void flatten_into(const core::Json& v, std::vector<Token>& out) {
    Token& t = out.emplace_back();
    t.node = &v;
    switch (v.type()) {
        case core::Json::value_t::object: {
            t.kind = TokenKind::object_begin;
            const std::size_t begin = out.size() - 1;
            for (auto it = v.begin(); it != v.end(); ++it) {
                Token& k = out.emplace_back();
                k.kind = TokenKind::key;
                k.text = it.key();
                flatten_into(it.value(), out);
            }
            out[begin].close = out.size();
            out.emplace_back().kind = TokenKind::object_end;
            return;
        }
        case core::Json::value_t::array: {
            t.kind = TokenKind::array_begin;
            const std::size_t begin = out.size() - 1;
            for (const auto& e : v) flatten_into(e, out);
            out[begin].close = out.size();
            out.emplace_back().kind = TokenKind::array_end;
            return;
        }
        case core::Json::value_t::string:
            t.kind = TokenKind::string;
            t.text = v.get_ref<const std::string&>();
            return;
        case core::Json::value_t::boolean:
            t.kind = TokenKind::boolean;
            t.boolean = v.get<bool>();
            return;
        case core::Json::value_t::number_integer:
            if (auto n = v.get<std::int64_t>(); n < 0) {
                t.kind = TokenKind::integer;
                t.integer = n;
            } else {
                t.kind = TokenKind::unsigned_integer;
                t.unsigned_integer = static_cast<std::uint64_t>(n);
            }
            return;
        case core::Json::value_t::number_unsigned:
            t.kind = TokenKind::unsigned_integer;
            t.unsigned_integer = v.get<std::uint64_t>();
            return;
        case core::Json::value_t::number_float:
            t.kind = TokenKind::floating;
            t.floating = v.get<double>();
            return;
        default:
            t.kind = TokenKind::null;
            return;
    }
}

std::string describe(const Token& t) {
    switch (t.kind) {
        case TokenKind::null:
            return "null";
        case TokenKind::boolean:
            return t.boolean ? "boolean `true`" : "boolean `false`";
        case TokenKind::integer:
            return "integer `" + std::to_string(t.integer) + "`";
        case TokenKind::unsigned_integer:
            return "integer `" + std::to_string(t.unsigned_integer) + "`";
        case TokenKind::floating:
            return "floating point `" + format_float(t.floating) + "`";
        case TokenKind::string:
            return "string " + format_string(t.text);
        case TokenKind::array_begin:
            return "sequence";
        case TokenKind::object_begin:
            return "map";
        default:
            return "end of input";
    }
}

}  // namespace

std::expected<std::vector<Token>, std::string> tokenize(std::string_view text) {
    std::size_t consumed = 0;
    TokenHandler handler(text.data(), &consumed);
    if (auto read = core::sax_parse_json(text, handler, &consumed); !read) {
        return std::unexpected(std::move(read.error()));
    }
    handler.tokens.back().offset = text.size();
    return std::move(handler.tokens);
}

std::vector<Token> flatten(const core::Json& value) {
    std::vector<Token> out;
    flatten_into(value, out);
    out.emplace_back();
    return out;
}

void Cursor::skip() {
    const Token& t = peek();
    if (t.kind == TokenKind::object_begin || t.kind == TokenKind::array_begin) {
        pos_ = t.close + 1;
    } else if (t.kind != TokenKind::end) {
        ++pos_;
    }
}

core::Json Cursor::take_value() {
    if (const core::Json* node = peek().node) {
        skip();
        return *node;
    }
    return build();
}

core::Json Cursor::build() {
    const Token& t = next();
    switch (t.kind) {
        case TokenKind::object_begin: {
            core::Json obj = core::Json::object();
            while (peek().kind == TokenKind::key) {
                const std::string& key = next().text;
                // A key given twice keeps its first place and its last value.
                obj[key] = build();
            }
            next();
            return obj;
        }
        case TokenKind::array_begin: {
            core::Json arr = core::Json::array();
            while (peek().kind != TokenKind::array_end && peek().kind != TokenKind::end) {
                arr.push_back(build());
            }
            next();
            return arr;
        }
        case TokenKind::string:
            return t.text;
        case TokenKind::boolean:
            return t.boolean;
        case TokenKind::integer:
            return t.integer;
        case TokenKind::unsigned_integer:
            return t.unsigned_integer;
        case TokenKind::floating:
            return t.floating;
        default:
            return nullptr;
    }
}

ReadError Cursor::type_error(std::string_view expected) const {
    return {"invalid type: " + describe(peek()) + ", expected " + std::string(expected),
            peek().offset};
}

void TextSink::newline() {
    if (!pretty_) return;
    out_.push_back('\n');
    out_.append(2 * counts_.size(), ' ');
}

void TextSink::element() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (counts_.empty()) return;
    if (counts_.back()++ > 0) out_.push_back(',');
    newline();
}

void TextSink::open(char bracket) {
    element();
    out_.push_back(bracket);
    counts_.push_back(0);
}

void TextSink::close(char bracket) {
    const std::size_t n = counts_.back();
    counts_.pop_back();
    if (n > 0) newline();
    out_.push_back(bracket);
}

void TextSink::key(std::string_view key) {
    element();
    core::append_json_string(out_, key);
    out_.push_back(':');
    if (pretty_) out_.push_back(' ');
    after_key_ = true;
}

void TextSink::null() {
    element();
    out_ += "null";
}

void TextSink::boolean(bool value) {
    element();
    out_ += value ? "true" : "false";
}

void TextSink::u32(std::uint32_t value) {
    element();
    out_ += std::to_string(value);
}

void TextSink::f64(double value) {
    element();
    core::append_json_float(out_, value);
}

void TextSink::string(std::string_view value) {
    element();
    core::append_json_string(out_, value);
}

void TextSink::json(const core::Json& value) {
    switch (value.type()) {
        case core::Json::value_t::object:
            begin_object();
            for (auto it = value.begin(); it != value.end(); ++it) {
                key(it.key());
                json(it.value());
            }
            end_object();
            return;
        case core::Json::value_t::array:
            begin_array();
            for (const auto& e : value) json(e);
            end_array();
            return;
        case core::Json::value_t::string:
            string(value.get_ref<const std::string&>());
            return;
        case core::Json::value_t::boolean:
            boolean(value.get<bool>());
            return;
        case core::Json::value_t::number_integer:
            element();
            out_ += std::to_string(value.get<std::int64_t>());
            return;
        case core::Json::value_t::number_unsigned:
            element();
            out_ += std::to_string(value.get<std::uint64_t>());
            return;
        case core::Json::value_t::number_float:
            f64(value.get<double>());
            return;
        default:
            null();
            return;
    }
}

void ValueSink::f64(double value) {
    if (std::isfinite(value)) {
        put(value);
    } else {
        put(nullptr);
    }
}

// The text forms write a float that is not finite as null; so does this one.
void ValueSink::json(const core::Json& value) {
    core::Json* slot = put(value);
    const auto clear = [](auto& self, core::Json& v) -> void {
        if (v.is_number_float() && !std::isfinite(v.get<double>())) {
            v = nullptr;
        } else if (v.is_structured()) {
            for (auto& e : v) self(self, e);
        }
    };
    clear(clear, *slot);
}

core::Json* ValueSink::put(core::Json value) {
    if (stack_.empty()) {
        root_ = std::move(value);
        return &root_;
    }
    core::Json& top = *stack_.back();
    if (top.is_array()) {
        top.push_back(std::move(value));
        return &top.back();
    }
    core::Json& slot = top[key_];
    slot = std::move(value);
    return &slot;
}

std::string format_float(double value) {
    std::string out;
    core::append_json_float(out, value);
    return out;
}

std::string format_string(std::string_view text) {
    std::string out;
    core::append_json_string(out, text);
    return out;
}

}  // namespace tovel::settings::detail
