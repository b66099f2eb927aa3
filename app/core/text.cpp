#include "core/text.h"

#include <atomic>

namespace tovel::core {

namespace {

std::atomic<bool> g_english{false};
std::atomic<bool> g_loaded{false};

// Built by the first caller; concurrent first callers wait for that one build.
const TextCatalogue& text_catalogue() {
    static const TextCatalogue catalogue = [] {
        TextCatalogue built = TextCatalogue::load(catalogue_documents());
        g_loaded.store(true);
        return built;
    }();
    return catalogue;
}

}  // namespace

TextCatalogue TextCatalogue::load(std::span<const CatalogueDocument> documents) {
    TextCatalogue catalogue;
    for (const CatalogueDocument& doc : documents) {
        auto parsed = parse_json(doc.json);
        if (!parsed || !parsed->is_object()) continue;
        auto strings = parsed->find("strings");
        if (strings == parsed->end() || !strings->is_object()) continue;
        for (auto& [key, value] : strings->items()) {
            if (value.is_object()) catalogue.table_.insert_or_assign(key, std::move(value));
        }
    }
    return catalogue;
}

std::string TextCatalogue::portuguese(std::string_view english) const {
    auto entry = table_.find(english);
    if (entry == table_.end()) return std::string(english);
    auto pt = entry->second.find("pt-BR");
    if (pt == entry->second.end()) return std::string(english);
    if (pt->is_string()) return pt->get<std::string>();
    if (pt->is_object()) {
        // Native texts never pick a plural category: the general form serves.
        auto other = pt->find("other");
        if (other != pt->end() && other->is_string()) return other->get<std::string>();
    }
    return std::string(english);
}

std::string fill_placeholders(std::string text, std::span<const TextPair> pairs) {
    for (const auto& [name, value] : pairs) {
        std::string placeholder;
        placeholder.reserve(name.size() + 2);
        placeholder.append("{").append(name).append("}");
        std::size_t at = text.find(placeholder);
        if (at == std::string::npos) continue;
        std::string out;
        std::size_t from = 0;
        for (; at != std::string::npos; at = text.find(placeholder, from)) {
            out.append(text, from, at - from).append(value);
            from = at + placeholder.size();
        }
        out.append(text, from);
        text = std::move(out);
    }
    return text;
}

bool english_ui() { return g_english.load(std::memory_order_relaxed); }

void set_english_ui(bool english) { g_english.store(english, std::memory_order_relaxed); }

bool text_catalogue_loaded() { return g_loaded.load(); }

std::string tr(std::string_view english, std::span<const TextPair> pairs) {
    std::string text = english_ui() ? std::string(english) : text_catalogue().portuguese(english);
    return fill_placeholders(std::move(text), pairs);
}

}  // namespace tovel::core
