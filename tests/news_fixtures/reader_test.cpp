// An independent reader of the news fixtures: the aggregator's and the trends
// feeds, publisher heads and pages read with libxml2's XML and HTML parsers
// into the records the island page must give for them. The page's own
// readers are checked against the same records (app/web), so both agree.
// TOVEL_WRITE_NEWS_RECORDS=1 writes the records instead of comparing.
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/uri.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::ordered_json;
const std::string dir = TOVEL_NEWS_FIXTURES;

std::string read_file(const std::string& name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string content(xmlNode* node) {
    xmlChar* c = xmlNodeGetContent(node);
    std::string s = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return s;
}

std::string attr(xmlNode* node, const char* name) {
    xmlChar* c = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string s = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return s;
}

bool named(xmlNode* n, const char* name, const char* prefix = nullptr) {
    if (n->type != XML_ELEMENT_NODE ||
        xmlStrcasecmp(n->name, reinterpret_cast<const xmlChar*>(name)) != 0)
        return false;
    if (!prefix) return true;
    return n->ns && n->ns->prefix &&
           xmlStrcmp(n->ns->prefix, reinterpret_cast<const xmlChar*>(prefix)) == 0;
}

xmlNode* child(xmlNode* parent, const char* name, const char* prefix = nullptr) {
    for (xmlNode* c = parent->children; c; c = c->next)
        if (named(c, name, prefix)) return c;
    return nullptr;
}

// Blanks, tabs, line breaks and no-break spaces.
bool space_at(const std::string& s, size_t i, size_t& len) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')
        return (len = 1), true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0)
        return (len = 2), true;
    return false;
}

std::string collapse(const std::string& s) {
    std::string out;
    bool blank = false;
    for (size_t i = 0; i < s.size();) {
        size_t len = 0;
        if (space_at(s, i, len)) {
            blank = true;
            i += len;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += s[i++];
    }
    return out;
}

std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

htmlDocPtr html(const std::string& text) {
    return htmlReadMemory(
        text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
        HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_NOIMPLIED);
}

// The text of an HTML fragment: references decoded, tags gone.
std::string html_text(const std::string& fragment) {
    if (trim(fragment).empty()) return "";
    htmlDocPtr doc = html("<div>" + fragment + "</div>");
    std::string s = doc ? content(xmlDocGetRootElement(doc)) : fragment;
    xmlFreeDoc(doc);
    return s;
}

std::string plain(const std::string& fragment) { return collapse(html_text(fragment)); }

size_t code_points(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::string first_code_points(const std::string& s, size_t count) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == count)
            return s.substr(0, i);
    }
    return s;
}

std::string site_of(const std::string& address) {
    xmlURIPtr uri = xmlParseURI(trim(address).c_str());
    std::string host;
    if (uri && uri->scheme && uri->server &&
        (xmlStrcasecmp(BAD_CAST uri->scheme, BAD_CAST "http") == 0 ||
         xmlStrcasecmp(BAD_CAST uri->scheme, BAD_CAST "https") == 0))
        host = uri->server;
    xmlFreeURI(uri);
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host.rfind("www.", 0) == 0) host.erase(0, 4);
    return host;
}

// An RFC 822 date ("Mon, 28 Dec 2026 00:30:00 GMT" or "+0000") in ms; 0 when it does not read.
long long date_ms(const std::string& text) {
    std::tm tm{};
    char zone[16] = {};
    char day[4] = {}, month[4] = {};
    if (std::sscanf(trim(text).c_str(), "%3s, %d %3s %d %d:%d:%d %15s", day, &tm.tm_mday, month,
                    &tm.tm_year, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, zone) != 8)
        return 0;
    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const auto m = months.find(month);
    if (m == std::string::npos) return 0;
    tm.tm_mon = static_cast<int>(m / 3);
    tm.tm_year -= 1900;
    double offset = 0;
    if (zone[0] == '+' || zone[0] == '-') {
        const int v = std::atoi(zone + 1);
        offset = (zone[0] == '-' ? -1 : 1) * ((v / 100) * 60 + v % 100) * 60.0;
    } else if (std::string(zone) != "GMT" && std::string(zone) != "UTC") {
        return 0;
    }
    return static_cast<long long>((static_cast<double>(timegm(&tm)) - offset) * 1000.0);
}

void each_element(xmlNode* node, const std::function<void(xmlNode*)>& f) {
    for (xmlNode* n = node; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) f(n);
        each_element(n->children, f);
    }
}

ordered_json others_of(const std::string& description, const std::string& link,
                       const std::string& source, const std::string& title) {
    ordered_json out = ordered_json::array();
    if (trim(description).empty()) return out;
    htmlDocPtr doc = html("<div>" + description + "</div>");
    if (!doc) return out;
    each_element(xmlDocGetRootElement(doc), [&](xmlNode* a) {
        if (!named(a, "a") || !a->properties ||
            xmlStrcasecmp(a->properties->name, BAD_CAST "href") != 0)
            return;
        const std::string href = attr(a, "href");
        if (href.empty()) return;
        xmlNode* n = a->next;
        while (n && n->type == XML_TEXT_NODE && collapse(content(n)).empty()) n = n->next;
        if (!n || !named(n, "font")) return;
        ordered_json o = {
            {"title", collapse(content(a))}, {"source", collapse(content(n))}, {"link", href}};
        if (href == link || (o["source"] == source && o["title"] == title)) return;
        out.push_back(o);
    });
    xmlFreeDoc(doc);
    return out;
}

ordered_json read_news_feed(const std::string& name) {
    const std::string text = read_file(name);
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                                  XML_PARSE_NONET);
    EXPECT_NE(doc, nullptr) << name;
    ordered_json items = ordered_json::array();
    if (!doc) return items;
    each_element(xmlDocGetRootElement(doc), [&](xmlNode* item) {
        if (!named(item, "item")) return;
        std::string source, site;
        for (xmlNode* c = item->children; c; c = c->next)
            if (named(c, "source") && c->properties &&
                xmlStrcasecmp(c->properties->name, BAD_CAST "url") == 0) {
                source = plain(content(c));
                site = site_of(attr(c, "url"));
                break;
            }
        xmlNode* t = child(item, "title");
        std::string title = t ? plain(content(t)) : "";
        const std::string tail = " - " + source;
        if (!source.empty() && title.size() >= tail.size() &&
            title.compare(title.size() - tail.size(), tail.size(), tail) == 0)
            title = trim(title.substr(0, title.size() - tail.size()));
        xmlNode* l = child(item, "link");
        const std::string link = l ? trim(content(l)) : "";
        xmlNode* g = child(item, "guid");
        std::string id = g ? plain(content(g)) : "";
        if (id.empty()) id = link;
        if (title.empty() || link.empty()) return;
        xmlNode* p = child(item, "pubDate");
        xmlNode* d = child(item, "description");
        items.push_back({{"id", id},
                         {"title", title},
                         {"source", source},
                         {"site", site},
                         {"link", link},
                         {"published", p ? date_ms(content(p)) : 0LL},
                         {"others", others_of(d ? content(d) : "", link, source, title)}});
    });
    xmlFreeDoc(doc);
    return items;
}

ordered_json read_trends_feed(const std::string& name) {
    const std::string text = read_file(name);
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                                  XML_PARSE_NONET);
    EXPECT_NE(doc, nullptr) << name;
    ordered_json items = ordered_json::array();
    if (!doc) return items;
    auto text_of = [](xmlNode* parent, const char* n) {
        xmlNode* c = child(parent, n, "ht");
        return c ? content(c) : std::string();
    };
    each_element(xmlDocGetRootElement(doc), [&](xmlNode* item) {
        if (!named(item, "item")) return;
        xmlNode* t = child(item, "title");
        const std::string title = t ? plain(content(t)) : "";
        if (title.empty()) return;
        ordered_json news = ordered_json::array();
        for (xmlNode* x = item->children; x; x = x->next) {
            if (!named(x, "news_item", "ht")) continue;
            const std::string url = trim(text_of(x, "news_item_url"));
            if (url.empty()) continue;
            news.push_back({{"title", plain(text_of(x, "news_item_title"))},
                            {"url", url},
                            {"source", plain(text_of(x, "news_item_source"))},
                            {"picture", trim(text_of(x, "news_item_picture"))}});
        }
        items.push_back({{"title", title},
                         {"traffic", plain(text_of(item, "approx_traffic"))},
                         {"picture", trim(text_of(item, "picture"))},
                         {"news", news}});
    });
    xmlFreeDoc(doc);
    return items;
}

std::vector<xmlNode*> xpath(xmlDocPtr doc, const char* path) {
    std::vector<xmlNode*> nodes;
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    xmlXPathObjectPtr found = xmlXPathEvalExpression(BAD_CAST path, ctx);
    if (found && found->nodesetval)
        for (int i = 0; i < found->nodesetval->nodeNr; ++i)
            nodes.push_back(found->nodesetval->nodeTab[i]);
    xmlXPathFreeObject(found);
    xmlXPathFreeContext(ctx);
    return nodes;
}

ordered_json read_head(const std::string& name, const std::string& address) {
    const std::string text = read_file(name);
    htmlDocPtr doc = html(text);
    std::vector<std::pair<std::string, std::string>> table;
    auto get = [&](const std::string& k) {
        for (auto& [key, value] : table)
            if (key == k) return value;
        return std::string();
    };
    auto lower = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (xmlNode* meta : xpath(doc, "//meta")) {
        std::string key;
        for (const char* k : {"property", "name", "itemprop"})
            if (key.empty()) key = lower(attr(meta, k));
        if (key.empty() || !xmlHasProp(meta, BAD_CAST "content")) continue;
        bool known = false;
        for (auto& entry : table) known = known || entry.first == key;
        if (!known) table.emplace_back(key, trim(attr(meta, "content")));
    }
    xmlFreeDoc(doc);
    std::string image;
    for (const char* k : {"og:image", "og:image:url", "og:image:secure_url", "twitter:image",
                          "twitter:image:src", "image"})
        if (image.empty()) image = get(k);
    if (!image.empty()) {
        xmlChar* built = xmlBuildURI(BAD_CAST image.c_str(), BAD_CAST address.c_str());
        image = built ? reinterpret_cast<const char*>(built) : "";
        xmlFree(built);
        if (lower(image.substr(0, 7)) == "http://") image = "https://" + image.substr(7);
        if (image.rfind("https://", 0) != 0) image.clear();
    }
    std::string excerpt;
    for (const char* k : {"og:description", "description", "twitter:description"})
        if (excerpt.empty()) excerpt = collapse(get(k));
    if (code_points(excerpt) > 420) {
        excerpt = first_code_points(excerpt, 417);
        const auto blank = excerpt.find_last_of(' ');
        if (blank != std::string::npos) excerpt = trim(excerpt.substr(0, blank));
        excerpt += "…";
    }
    return {{"image", image}, {"excerpt", excerpt}};
}

void bodies_in(const nlohmann::json& v, std::vector<std::string>& out) {
    if (v.is_object()) {
        for (auto& [k, x] : v.items()) {
            if (k == "articleBody" && x.is_string()) out.push_back(x.get<std::string>());
            bodies_in(x, out);
        }
    } else if (v.is_array()) {
        for (auto& x : v) bodies_in(x, out);
    }
}

std::string read_story(const std::string& name) {
    const std::string text = read_file(name);
    htmlDocPtr doc = html(text);
    std::string longest;
    for (xmlNode* script : xpath(doc, "//script[@type='application/ld+json']")) {
        std::vector<std::string> bodies;
        bodies_in(nlohmann::json::parse(content(script), nullptr, false), bodies);
        for (auto& b : bodies) {
            std::string untagged;
            for (size_t i = 0; i < b.size(); ++i) {
                if (b[i] == '<') {
                    const auto end = b.find('>', i);
                    if (end != std::string::npos) {
                        untagged += ' ';
                        i = end;
                        continue;
                    }
                }
                untagged += b[i];
            }
            if (code_points(untagged) > code_points(longest)) longest = untagged;
        }
    }
    // Blanks and tabs made one blank; a line break with the blanks around it one line break.
    std::string structured;
    const std::string decoded = html_text(longest);
    for (size_t i = 0; i < decoded.size();) {
        size_t len = 0;
        if (!space_at(decoded, i, len)) {
            structured += decoded[i++];
            continue;
        }
        bool newline = false;
        while (i < decoded.size() && space_at(decoded, i, len)) {
            newline = newline || decoded[i] == '\n';
            i += len;
        }
        structured += newline ? '\n' : ' ';
    }
    structured = trim(structured);
    std::string paragraphs;
    std::vector<std::string> kept;
    if (code_points(structured) < 400) {
        const char* path =
            "//p[not(ancestor::script or ancestor::style or ancestor::noscript or ancestor::svg or "
            "ancestor::nav or ancestor::header or "
            "ancestor::footer or ancestor::aside or ancestor::form or ancestor::figure or "
            "ancestor::figcaption)]";
        for (xmlNode* p : xpath(doc, path)) {
            const std::string t = collapse(content(p));
            static const std::vector<std::string> ends = {".", "!", "?", ":", ";", "\"", "”", ")"};
            bool ended = false;
            for (auto& e : ends)
                ended = ended ||
                        (t.size() >= e.size() && t.compare(t.size() - e.size(), e.size(), e) == 0);
            if (code_points(t) < 60 || !ended ||
                std::find(kept.begin(), kept.end(), t) != kept.end())
                continue;
            kept.push_back(t);
            paragraphs += (paragraphs.empty() ? "" : "\n") + t;
        }
    }
    xmlFreeDoc(doc);
    return code_points(paragraphs) > code_points(structured) ? paragraphs : structured;
}

void agree(const std::string& record, const ordered_json& read) {
    if (std::getenv("TOVEL_WRITE_NEWS_RECORDS")) {
        std::ofstream(dir + "/" + record) << read.dump(1) << "\n";
        return;
    }
    const auto kept = ordered_json::parse(read_file(record), nullptr, false);
    EXPECT_EQ(kept, read) << record << " differs from what libxml2 reads:\n" << read.dump(1);
}

TEST(NewsFixtures, FeedsReadAsTheirRecords) {
    agree("top.json", read_news_feed("top.rss"));
    agree("trends.json", read_trends_feed("trends.rss"));
}

TEST(NewsFixtures, PublisherHeadsAndStoriesReadAsTheirRecords) {
    ordered_json heads = ordered_json::object();
    std::istringstream list(read_file("pages.txt"));
    for (std::string file, address; list >> file >> address;)
        heads[file] = read_head(file, address);
    heads["address"] = ordered_json::object();
    std::istringstream again(read_file("pages.txt"));
    for (std::string file, address; again >> file >> address;) heads["address"][file] = address;
    agree("heads.json", heads);
    agree("stories.json", {{"page_folha.html", read_story("page_folha.html")},
                           {"page_g1.html", read_story("page_g1.html")}});
}

}  // namespace
