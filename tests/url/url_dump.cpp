// Reads the corpus (a JSON array of inputs, each a text or [input, base]) and
// prints, one JSON line per input, how the program's URL parser reads it: the
// parts under the names a browser's URL object gives them, or "failure".
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/url.h"

namespace {

using Json = nlohmann::ordered_json;
namespace url = tovel::core::url;

Json parts(const url::Url& u) {
    return {{"href", u.href()},           {"protocol", u.protocol()}, {"username", u.username},
            {"password", u.password},     {"hostname", u.hostname()}, {"port", u.port_text()},
            {"pathname", u.pathname()},   {"search", u.search()},     {"hash", u.hash()}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: url_dump <corpus.json>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const Json corpus = Json::parse(text.str(), nullptr, false);
    if (!corpus.is_array()) {
        std::cerr << "url_dump: the corpus is not a JSON array\n";
        return 2;
    }
    for (const Json& entry : corpus) {
        const std::string input = entry.is_array() ? entry.at(0).get<std::string>() : entry.get<std::string>();
        Json line = {{"input", input}};
        std::optional<url::Url> base;
        if (entry.is_array() && entry.size() > 1) {
            line["base"] = entry[1];
            auto b = url::parse(entry[1].get<std::string>());
            if (!b) {
                line["failure"] = true;
                std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
                continue;
            }
            base = std::move(*b);
        }
        auto parsed = url::parse(input, base ? &*base : nullptr);
        if (parsed) line["parts"] = parts(*parsed);
        else line["failure"] = true;
        std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    }
    return 0;
}
