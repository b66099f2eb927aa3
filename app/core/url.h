#pragma once
// Web addresses read the way browsers read them (the WHATWG URL rules), so
// that an address the user types means here what it means everywhere else:
// the same host, the same port, the same path.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tovel::core::url {

// 32 bits, the first byte highest.
struct Ipv4 {
    std::uint32_t address = 0;
    bool operator==(const Ipv4&) const = default;
};

// Eight 16-bit pieces, the first highest.
struct Ipv6 {
    std::array<std::uint16_t, 8> pieces{};
    bool operator==(const Ipv6&) const = default;
};

// A host: a domain (ASCII, lower case), an address, an opaque host of a
// scheme the rules know nothing about, or the empty host of some file URLs.
struct Host {
    enum class Kind { domain, ipv4, ipv6, opaque, empty };
    Kind kind = Kind::empty;
    std::string name;  // the domain or the opaque host
    Ipv4 v4;
    Ipv6 v6;

    // Dotted IPv4, bracketed and shortened IPv6, else the name.
    std::string serialize() const;
};

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    std::optional<Host> host;
    std::optional<std::uint16_t> port;  // none for the scheme's default port
    // A hierarchical path as its segments, or the opaque path of an address
    // such as "mailto:me@example.com".
    std::vector<std::string> path;
    std::optional<std::string> opaque_path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const;
    // The whole address.
    std::string href() const;
    // The parts in their usual text forms: "http:", "" or ":8080", "/a/b",
    // "" or "?q", "" or "#f".
    std::string protocol() const { return scheme + ":"; }
    std::string hostname() const { return host ? host->serialize() : std::string(); }
    std::string port_text() const { return port ? std::to_string(*port) : std::string(); }
    std::string pathname() const;
    std::string search() const;
    std::string hash() const;
};

// The address `input` names, read on its own or against `base`. The error
// says briefly why it is not one.
std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

// The default port of "http", "https", "ws", "wss" and "ftp".
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Four decimal parts of 0 to 255, nothing else.
std::optional<Ipv4> parse_dotted_ipv4(std::string_view text);
// The IPv6 text form (without brackets).
std::optional<Ipv6> parse_ipv6(std::string_view text);

// `text` with each "%" and two hex digits as the byte they stand for; anything
// else, a "%" without them too, as it is.
std::string percent_decode(std::string_view text);

// Ordered name and value pairs of a form body or a query.
using FormPairs = std::vector<std::pair<std::string, std::string>>;
// application/x-www-form-urlencoded: letters, digits and "*-._" kept, a blank
// as "+", every other byte as %XX.
std::string form_encode(const FormPairs& pairs);

}  // namespace tovel::core::url
