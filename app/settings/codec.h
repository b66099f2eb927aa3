#pragma once
// The settings reader's input and the writers' output, below the typed layer:
// a token stream read from JSON text or from a parsed value, and sinks that
// put values out as text or as an in-memory value. Internal to the settings.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tovel::settings::detail {

enum class TokenKind : std::uint8_t {
    object_begin,
    object_end,
    array_begin,
    array_end,
    key,
    string,
    boolean,
    null,
    integer,  // negative
    unsigned_integer,
    floating,
    end,  // after the last value
};

struct Token {
    TokenKind kind = TokenKind::end;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0.0;
    std::string text;                  // keys and strings
    std::size_t close = 0;             // begins: index of the matching end token
    std::size_t offset = 0;            // text input: bytes read when the token was complete
    const core::Json* node = nullptr;  // value input: the value this token starts
};

// A reading failure; `offset` places it in a text input.
struct ReadError {
    std::string message;
    std::size_t offset = 0;
};
using Fail = std::optional<ReadError>;

// The tokens of one JSON text, read under core::parse_json's rules; the
// message includes the position.
std::expected<std::vector<Token>, std::string> tokenize(std::string_view text);

// The tokens of a parsed value; they point into it, so it must outlive them.
std::vector<Token> flatten(const core::Json& value);

using core::position_text;

class Cursor {
  public:
    explicit Cursor(const std::vector<Token>& tokens) : tokens_(tokens) {}

    const Token& peek() const { return tokens_[pos_]; }
    const Token& next() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }
    // Passes over one whole value.
    void skip();
    // Takes one whole value as a JSON value.
    core::Json take_value();

    // "invalid type: <what the next token is>, expected <expected>" at the next token.
    ReadError type_error(std::string_view expected) const;

  private:
    core::Json build();

    const std::vector<Token>& tokens_;
    std::size_t pos_ = 0;
};

// What the writers put values into.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void begin_object() = 0;
    virtual void key(std::string_view key) = 0;
    virtual void end_object() = 0;
    virtual void begin_array() = 0;
    virtual void end_array() = 0;
    virtual void null() = 0;
    virtual void boolean(bool value) = 0;
    virtual void u32(std::uint32_t value) = 0;
    virtual void f64(double value) = 0;  // not finite: null
    virtual void string(std::string_view value) = 0;
    // A free value: numbers keep their kind, objects their stored order.
    virtual void json(const core::Json& value) = 0;
};

// The text forms: pretty (two-space indent, empty containers as "{}" and "[]")
// or compact (no whitespace between tokens).
class TextSink final : public Sink {
  public:
    TextSink(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}
    void begin_object() override { open('{'); }
    void key(std::string_view key) override;
    void end_object() override { close('}'); }
    void begin_array() override { open('['); }
    void end_array() override { close(']'); }
    void null() override;
    void boolean(bool value) override;
    void u32(std::uint32_t value) override;
    void f64(double value) override;
    void string(std::string_view value) override;
    void json(const core::Json& value) override;

  private:
    void element();
    void open(char bracket);
    void close(char bracket);
    void newline();

    std::string& out_;
    bool pretty_;
    bool after_key_ = false;
    std::vector<std::size_t> counts_;  // elements so far in each open container
};

// The in-memory form.
class ValueSink final : public Sink {
  public:
    void begin_object() override { open(core::Json::object()); }
    void key(std::string_view key) override { key_ = key; }
    void end_object() override { stack_.pop_back(); }
    void begin_array() override { open(core::Json::array()); }
    void end_array() override { stack_.pop_back(); }
    void null() override { put(nullptr); }
    void boolean(bool value) override { put(value); }
    void u32(std::uint32_t value) override { put(static_cast<std::uint64_t>(value)); }
    void f64(double value) override;
    void string(std::string_view value) override { put(std::string(value)); }
    void json(const core::Json& value) override;

    core::Json take() { return std::move(root_); }

  private:
    core::Json* put(core::Json value);
    void open(core::Json value) { stack_.push_back(put(std::move(value))); }

    core::Json root_;
    std::vector<core::Json*> stack_;
    std::string key_;
};

// The float and string rules of core::json_text, as texts.
std::string format_float(double value);
std::string format_string(std::string_view text);

}  // namespace tovel::settings::detail
