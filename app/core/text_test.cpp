#include "core/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace tovel::core {
namespace {

// Restores the interface language a test changed.
struct EnglishScope {
    explicit EnglishScope(bool english) : old(english_ui()) { set_english_ui(english); }
    ~EnglishScope() { set_english_ui(old); }
    bool old;
};

constexpr std::string_view kFirst = R"({
 "note": "first",
 "strings": {
  " is ready.": {"pt-BR": " está pronto.", "es": " está listo."},
  "Replaced later": {"pt-BR": "primeiro"},
  "{count} files": {"en": {"one": "{count} file", "other": "{count} files"},
                    "pt-BR": {"one": "{count} arquivo", "other": "{count} arquivos"}},
  "Only one form": {"pt-BR": {"one": "só um"}},
  "Other not a text": {"pt-BR": {"one": "um", "other": 7}},
  "No Portuguese": {"es": "sin portugués"},
  "Number": {"pt-BR": 3},
  "Not an entry": "plain text",
  "Hello {name}, {count} new": {"pt-BR": "Olá {name}, {count} novas"}
 }
})";
constexpr std::string_view kSecond = R"({"strings": {"Replaced later": {"pt-BR": "segundo"}}})";
constexpr std::string_view kBroken = R"({"strings": {"Broken": {"pt-BR": "quebrado"}})";
constexpr std::string_view kNoStrings = R"({"strings": ["Lost"], "Lost": {"pt-BR": "perdido"}})";

const TextCatalogue& fixture() {
    static const CatalogueDocument docs[] = {
        {"a.json", kFirst}, {"b.json", kBroken}, {"c.json", kSecond}, {"d.json", kNoStrings}};
    static const TextCatalogue catalogue = TextCatalogue::load(docs);
    return catalogue;
}

TEST(TextLookup, KeysPluralsAndPlaceholders) {
    struct Case {
        const char* what;
        std::string english;
        std::vector<TextPair> pairs;
        std::string expected;
    };
    const Case cases[] = {
        {"exact key with its leading blank", " is ready.", {}, " está pronto."},
        {"missing leading blank finds nothing", "is ready.", {}, "is ready."},
        {"other capital letter finds nothing", " Is ready.", {}, " Is ready."},
        {"missing full stop finds nothing", " is ready", {}, " is ready"},
        {"extra full stop finds nothing", " is ready..", {}, " is ready.."},
        {"second document wins", "Replaced later", {}, "segundo"},
        {"document that does not parse adds nothing", "Broken", {}, "Broken"},
        {"strings that is no object adds nothing", "Lost", {}, "Lost"},
        {"plural object gives other, whatever the count", "{count} files", {{"count", "1"}},
         "1 arquivos"},
        {"plural object without other", "Only one form", {}, "Only one form"},
        {"other that is not a text", "Other not a text", {}, "Other not a text"},
        {"entry without pt-BR", "No Portuguese", {}, "No Portuguese"},
        {"pt-BR that is a number", "Number", {}, "Number"},
        {"member that is no object is skipped", "Not an entry", {}, "Not an entry"},
        {"unknown text unchanged, placeholders filled", "Cannot reach {url}.", {{"url", "x.test"}},
         "Cannot reach x.test."},
        {"pairs fill the translation", "Hello {name}, {count} new", {{"name", "Ana"}, {"count", "2"}},
         "Olá Ana, 2 novas"},
        {"a value holding a later placeholder", "{a}", {{"a", "{b}"}, {"b", "x"}}, "x"},
        {"an earlier placeholder in a later value stays", "{b}", {{"a", "y"}, {"b", "{a}"}}, "{a}"},
        {"every occurrence, left to right, values not filled again by their own pair", "{a}-{a}",
         {{"a", "{a}!"}}, "{a}!-{a}!"},
        {"braces around a placeholder stay", "{{a}}", {{"a", "b"}}, "{b}"},
        {"a longer name is another placeholder", "{aa} {a}", {{"a", "b"}}, "{aa} b"},
        {"placeholder without a pair stays", "{error} and {other}", {{"error", "boom"}},
         "boom and {other}"},
        {"name is matched exactly", "{Error}", {{"error", "boom"}}, "{Error}"},
    };
    for (const Case& c : cases) {
        std::string got = fill_placeholders(fixture().portuguese(c.english), c.pairs);
        EXPECT_EQ(got, c.expected) << c.what;
    }
    EXPECT_EQ(fixture().size(), 8u);  // "Not an entry" is skipped
}

TEST(TextLookup, ServerAnswerTooLargeFollowsTheInterfaceLanguage) {
    {
        EnglishScope pt(false);
        EXPECT_EQ(tr("The server's answer is too large."), "A resposta do servidor é grande demais.");
        EXPECT_EQ(tr("Network error: {error}", {{"error", "reset"}}), "Erro de rede: reset");
        EXPECT_EQ(tr("the server's answer is too large."), "the server's answer is too large.");
    }
    EnglishScope en(true);
    EXPECT_EQ(tr("The server's answer is too large."), "The server's answer is too large.");
    std::vector<TextPair> pairs = {{"error", "reset"}};
    EXPECT_EQ(tr("Network error: {error}", pairs), "Network error: reset");
}

// Each runs in a fresh process so that no earlier lookup has built the table.
TEST(TextLookupDeathTest, EnglishNeverBuildsTheTable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            set_english_ui(true);
            bool ok = !text_catalogue_loaded() &&
                      tr("Network error: {error}", {{"error", "boom"}}) == "Network error: boom" &&
                      !text_catalogue_loaded();
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(TextLookupDeathTest, ConcurrentFirstLookupsShareOneTable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            set_english_ui(false);
            if (text_catalogue_loaded()) std::exit(2);
            std::atomic<int> right{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < 16; ++i) {
                threads.emplace_back([&] {
                    if (tr("The server's answer is too large.") == "A resposta do servidor é grande demais.")
                        ++right;
                });
            }
            for (auto& t : threads) t.join();
            std::exit(right == 16 && text_catalogue_loaded() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Every later feature adds its texts to the catalogue sources; this keeps them sound.
TEST(TextCatalogueSources, AreWellFormed) {
    const std::set<std::string> languages = {"en", "zh-Hans", "hi", "es", "ar",
                                             "fr", "bn", "pt-BR", "ru", "id"};
    const std::set<std::string> categories = {"zero", "one", "two", "few", "many", "other"};
    const std::regex placeholder(R"(\{([A-Za-z0-9_]+)\})");
    auto names = [&](const std::string& text) {
        std::set<std::string> out;
        for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it) {
            out.insert((*it)[1]);
        }
        return out;
    };

    ASSERT_FALSE(catalogue_documents().empty());
    std::set<std::string> seen;
    for (const CatalogueDocument& doc : catalogue_documents()) {
        SCOPED_TRACE(std::string(doc.name));
        auto parsed = parse_json(doc.json, DuplicateKeys::reject);
        ASSERT_TRUE(parsed) << parsed.error();
        ASSERT_TRUE(parsed->is_object());
        ASSERT_TRUE(parsed->contains("strings") && (*parsed)["strings"].is_object());
        for (const auto& [key, entry] : (*parsed)["strings"].items()) {
            SCOPED_TRACE(key);
            EXPECT_TRUE(seen.insert(key).second) << "the key is in two documents";
            ASSERT_TRUE(entry.is_object());
            EXPECT_TRUE(entry.contains("pt-BR"));
            std::set<std::string> allowed = names(key);
            allowed.insert("count");
            for (const auto& [code, translation] : entry.items()) {
                EXPECT_TRUE(languages.contains(code)) << code;
                std::vector<std::string> forms;
                if (translation.is_string()) {
                    forms.push_back(translation.get<std::string>());
                } else if (translation.is_object() && translation.contains("other")) {
                    for (const auto& [category, form] : translation.items()) {
                        EXPECT_TRUE(categories.contains(category)) << code << " " << category;
                        ASSERT_TRUE(form.is_string()) << code << " " << category;
                        forms.push_back(form.get<std::string>());
                    }
                } else {
                    ADD_FAILURE() << code << ": neither a text nor a plural object with \"other\"";
                }
                for (const std::string& form : forms) {
                    for (const std::string& name : names(form)) {
                        EXPECT_TRUE(allowed.contains(name)) << code << ": {" << name << "} is not in the key";
                    }
                }
            }
        }
    }
}

// The texts name what this system uses (start at login, the keyring, the
// session's lock, the system's voices), not the other system's names for them.
TEST(TextCatalogueSources, NameNoOtherSystem) {
    // Keys whose texts are about that other system itself; none so far.
    const std::set<std::string> allowed = {};
    const std::regex word(R"(\bWindows\b)");
    for (const CatalogueDocument& doc : catalogue_documents()) {
        auto parsed = parse_json(doc.json, DuplicateKeys::reject);
        ASSERT_TRUE(parsed) << doc.name;
        for (const auto& [key, entry] : (*parsed)["strings"].items()) {
            if (allowed.contains(key)) continue;
            std::vector<std::string> texts = {key};
            for (const auto& [code, translation] : entry.items()) {
                if (translation.is_string())
                    texts.push_back(translation.get<std::string>());
                else if (translation.is_object())
                    for (const auto& [category, form] : translation.items())
                        if (form.is_string()) texts.push_back(form.get<std::string>());
            }
            for (const std::string& text : texts)
                EXPECT_FALSE(std::regex_search(text, word)) << doc.name << ": " << text;
        }
    }
}

}  // namespace
}  // namespace tovel::core
