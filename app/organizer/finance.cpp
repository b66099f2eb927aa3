#include "organizer/finance.h"

#include <algorithm>
#include <utility>

#include "core/utf8.h"

namespace tovel::organizer {
namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

const core::Json* field(const core::Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

}  // namespace

bool is_item_id(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    return true;
}

std::vector<std::string> parse_item_ids(std::string_view text) {
    std::vector<std::string> ids;
    auto take = [&](std::string_view piece) {
        piece = core::trim_white_space(piece);
        const auto quote = [](char c) { return c == '\'' || c == '"'; };
        while (!piece.empty() && quote(piece.front())) piece.remove_prefix(1);
        while (!piece.empty() && quote(piece.back())) piece.remove_suffix(1);
        if (is_item_id(piece) && std::find(ids.begin(), ids.end(), piece) == ids.end())
            ids.emplace_back(piece);
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        const core::Utf8Char c = core::utf8_char_at(text, i);
        if (c.value == U',' || c.value == U';' || core::is_white_space(c.value)) {
            if (i > start) take(text.substr(start, i - start));
            start = i + c.length;
        }
        i += c.length;
    }
    if (start < text.size()) take(text.substr(start));
    return ids;
}

ApiKeyCache::ApiKeyCache(std::shared_ptr<local_ai::Clock> clock) : clock_(std::move(clock)) {}

std::optional<std::string> ApiKeyCache::fresh() {
    std::lock_guard lock(m_);
    if (!key_) return std::nullopt;
    const std::uint64_t now = clock_->now_ms();
    const std::uint64_t seconds = now > at_ms_ ? (now - at_ms_) / 1000 : 0;
    if (seconds >= static_cast<std::uint64_t>(kApiKeyLife.count())) return std::nullopt;
    return key_;
}

void ApiKeyCache::store(std::string key) {
    std::lock_guard lock(m_);
    key_ = std::move(key);
    at_ms_ = clock_->now_ms();
}

void ApiKeyCache::clear() {
    std::lock_guard lock(m_);
    key_.reset();
}

ApiKeyCache& api_key_cache() {
    static ApiKeyCache cache(local_ai::steady_clock());
    return cache;
}

std::string json_str(const core::Json& value, std::string_view key) {
    const core::Json* f = field(value, key);
    return f && f->is_string() ? f->get<std::string>() : std::string();
}

std::optional<std::string> json_opt_str(const core::Json& value, std::string_view key) {
    std::string text = json_str(value, key);
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<double> json_num(const core::Json& value, std::string_view key) {
    const core::Json* f = field(value, key);
    if (!f || !f->is_number()) return std::nullopt;
    return f->get<double>();
}

std::optional<std::int64_t> json_int(const core::Json& value, std::string_view key) {
    const core::Json* f = field(value, key);
    if (!f) return std::nullopt;
    if (f->is_number_integer() && !f->is_number_unsigned()) return f->get<std::int64_t>();
    if (f->is_number_unsigned() && f->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(f->get<std::uint64_t>());
    return std::nullopt;
}

std::vector<core::Json> json_results(const core::Json& value) {
    const core::Json* f = field(value, "results");
    if (!f || !f->is_array()) return {};
    return std::vector<core::Json>(f->begin(), f->end());
}

}  // namespace tovel::organizer
