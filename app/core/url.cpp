#include "core/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/http.h"

namespace tovel::core::url {

namespace {

constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(int c) {
    if (is_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

bool special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The percent-encode sets, each a superset of the one before it.
enum class Set { c0, fragment, query, special_query, path, userinfo };

bool in_set(unsigned char c, Set set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case Set::c0:
            return false;
        case Set::fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case Set::query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case Set::special_query:
            return in_set(c, Set::query) || c == '\'';
        case Set::path:
            return in_set(c, Set::query) || c == '?' || c == '`' || c == '{' || c == '}';
        case Set::userinfo:
            return in_set(c, Set::path) || c == '/' || c == ':' || c == ';' || c == '=' ||
                   c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    return true;
}

void encode_into(std::string& out, unsigned char c, Set set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (!in_set(c, set)) {
        out += static_cast<char>(c);
        return;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

std::string encoded(std::string_view bytes, Set set) {
    std::string out;
    for (char c : bytes) encode_into(out, static_cast<unsigned char>(c), set);
    return out;
}

bool forbidden_host(unsigned char c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}
bool forbidden_domain(unsigned char c) {
    return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? s.npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// One part of an IPv4 address in decimal, octal ("0" first) or hex ("0x");
// values past 32 bits are held at a bound that no address reaches.
std::optional<std::uint64_t> ipv4_number(std::string_view in) {
    if (in.empty()) return std::nullopt;
    int radix = 10;
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    constexpr std::uint64_t kBound = std::uint64_t(1) << 40;
    std::uint64_t value = 0;
    for (char ch : in) {
        const int c = static_cast<unsigned char>(ch);
        int digit;
        if (radix == 16 && is_hex(c)) digit = hex_value(c);
        else if (radix == 10 && is_digit(c)) digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        else return std::nullopt;
        value = std::min(kBound, value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit));
    }
    return value;
}

bool ends_in_number(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::ranges::all_of(last, [](char c) { return is_digit(c); })) return true;
    return ipv4_number(last).has_value();
}

std::optional<Ipv4> parse_ipv4(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto n = ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    const std::uint64_t limit = std::uint64_t(1) << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return Ipv4{static_cast<std::uint32_t>(address)};
}

// UTS 46 as the URL rules ask for it: non-transitional, bidi and joiner
// checks, no hyphen, STD3 or length checks.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    const bool ascii = std::ranges::all_of(domain, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    bool ace = false;
    for (std::string_view label : split_dots(domain))
        if (label.size() >= 4 && iequals(label.substr(0, 4), "xn--")) ace = true;
    // For plain ASCII labels the mapping is lower-casing alone.
    if (ascii && !ace) return lowered(domain);

    static UIDNA* const idna = [] {
        UErrorCode error = U_ZERO_ERROR;
        UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                          UIDNA_NONTRANSITIONAL_TO_ASCII |
                                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &error);
        return U_SUCCESS(error) ? made : nullptr;
    }();
    if (!idna) return std::nullopt;
    std::string out(std::max<std::size_t>(64, domain.size() * 4 + 16), '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode error = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t n =
            uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                   out.data(), static_cast<int32_t>(out.size()), &info, &error);
        if (error == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n) + 1, '\0');
            continue;
        }
        constexpr std::uint32_t kNotChecked =
            UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
            UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        if (U_FAILURE(error) || (info.errors & ~kNotChecked) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(n));
        if (out.empty()) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

std::expected<Host, std::string> parse_host(std::string_view input, bool not_special) {
    auto fail = [](std::string why) { return std::unexpected("invalid host: " + std::move(why)); };
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return fail("unclosed IPv6 address");
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return fail("bad IPv6 address");
        Host h;
        h.kind = Host::Kind::ipv6;
        h.v6 = *v6;
        return h;
    }
    if (not_special) {
        if (std::ranges::any_of(input, [](char c) { return forbidden_host(static_cast<unsigned char>(c)); }))
            return fail("forbidden character");
        Host h;
        h.name = encoded(input, Set::c0);
        h.kind = h.name.empty() ? Host::Kind::empty : Host::Kind::opaque;
        return h;
    }
    const std::string domain = http::decode_utf8_lossy(percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return fail("not a domain name");
    if (std::ranges::any_of(*ascii, [](char c) { return forbidden_domain(static_cast<unsigned char>(c)); }))
        return fail("forbidden character");
    if (ends_in_number(*ascii)) {
        auto v4 = parse_ipv4(*ascii);
        if (!v4) return fail("bad IPv4 address");
        Host h;
        h.kind = Host::Kind::ipv4;
        h.v4 = *v4;
        return h;
    }
    Host h;
    h.kind = Host::Kind::domain;
    h.name = std::move(*ascii);
    return h;
}

bool drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool normalized_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }
bool starts_with_drive_letter(std::string_view s) {
    if (s.size() < 2 || !drive_letter(s.substr(0, 2))) return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}
bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

void shorten(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && normalized_drive_letter(url.path[0])) return;
    if (!url.path.empty()) url.path.pop_back();
}

enum class State {
    scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
    relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host,
    port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
};

class Parser {
public:
    Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

    std::expected<Url, std::string> run() {
        const auto size = static_cast<std::ptrdiff_t>(in_.size());
        for (p_ = 0;; ++p_) {
            if (auto failed = step()) return std::unexpected(std::move(*failed));
            if (p_ >= size) break;
        }
        return std::move(url_);
    }

private:
    int c() const {
        return p_ >= 0 && p_ < static_cast<std::ptrdiff_t>(in_.size())
                   ? static_cast<unsigned char>(in_[static_cast<std::size_t>(p_)])
                   : kEof;
    }
    std::string_view remaining() const {
        const auto next = static_cast<std::size_t>(p_ + 1);
        return next <= in_.size() ? std::string_view(in_).substr(next) : std::string_view();
    }
    bool ends_part(int ch) const {
        return ch == kEof || ch == '/' || ch == '?' || ch == '#' || (url_.special() && ch == '\\');
    }

    // One run of the state machine on c(); an error text ends the parse.
    std::optional<std::string> step() {
        const int ch = c();
        switch (state_) {
            case State::scheme_start:
                if (is_alpha(ch)) {
                    buffer_ += lower(static_cast<char>(ch));
                    state_ = State::scheme;
                } else {
                    state_ = State::no_scheme;
                    --p_;
                }
                break;
            case State::scheme:
                if (is_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
                    buffer_ += lower(static_cast<char>(ch));
                } else if (ch == ':') {
                    url_.scheme = std::exchange(buffer_, {});
                    if (url_.scheme == "file") {
                        state_ = State::file;
                    } else if (url_.special() && base_ && base_->scheme == url_.scheme) {
                        state_ = State::special_relative_or_authority;
                    } else if (url_.special()) {
                        state_ = State::special_authority_slashes;
                    } else if (remaining().starts_with('/')) {
                        state_ = State::path_or_authority;
                        ++p_;
                    } else {
                        url_.opaque_path = "";
                        state_ = State::opaque_path;
                    }
                } else {
                    buffer_.clear();
                    state_ = State::no_scheme;
                    p_ = -1;
                }
                break;
            case State::no_scheme:
                if (!base_ || (base_->opaque_path && ch != '#')) return "not an absolute address";
                if (base_->opaque_path) {
                    url_.scheme = base_->scheme;
                    url_.opaque_path = base_->opaque_path;
                    url_.query = base_->query;
                    url_.fragment = "";
                    state_ = State::fragment;
                } else {
                    state_ = base_->scheme != "file" ? State::relative : State::file;
                    --p_;
                }
                break;
            case State::special_relative_or_authority:
                if (ch == '/' && remaining().starts_with('/')) {
                    state_ = State::special_authority_ignore_slashes;
                    ++p_;
                } else {
                    state_ = State::relative;
                    --p_;
                }
                break;
            case State::path_or_authority:
                if (ch == '/') {
                    state_ = State::authority;
                } else {
                    state_ = State::path;
                    --p_;
                }
                break;
            case State::relative:
                url_.scheme = base_->scheme;
                if (ch == '/' || (url_.special() && ch == '\\')) {
                    state_ = State::relative_slash;
                } else {
                    url_.username = base_->username;
                    url_.password = base_->password;
                    url_.host = base_->host;
                    url_.port = base_->port;
                    url_.path = base_->path;
                    url_.query = base_->query;
                    if (ch == '?') {
                        url_.query = "";
                        state_ = State::query;
                    } else if (ch == '#') {
                        url_.fragment = "";
                        state_ = State::fragment;
                    } else if (ch != kEof) {
                        url_.query.reset();
                        shorten(url_);
                        state_ = State::path;
                        --p_;
                    }
                }
                break;
            case State::relative_slash:
                if (url_.special() && (ch == '/' || ch == '\\')) {
                    state_ = State::special_authority_ignore_slashes;
                } else if (ch == '/') {
                    state_ = State::authority;
                } else {
                    url_.username = base_->username;
                    url_.password = base_->password;
                    url_.host = base_->host;
                    url_.port = base_->port;
                    state_ = State::path;
                    --p_;
                }
                break;
            case State::special_authority_slashes:
                state_ = State::special_authority_ignore_slashes;
                if (ch == '/' && remaining().starts_with('/')) ++p_;
                else --p_;
                break;
            case State::special_authority_ignore_slashes:
                if (ch != '/' && ch != '\\') {
                    state_ = State::authority;
                    --p_;
                }
                break;
            case State::authority:
                if (ch == '@') {
                    if (at_seen_) buffer_.insert(0, "%40");
                    at_seen_ = true;
                    for (char b : buffer_) {
                        if (b == ':' && !password_seen_) {
                            password_seen_ = true;
                            continue;
                        }
                        encode_into(password_seen_ ? url_.password : url_.username, static_cast<unsigned char>(b),
                                    Set::userinfo);
                    }
                    buffer_.clear();
                } else if (ends_part(ch)) {
                    if (at_seen_ && buffer_.empty()) return "no host after the user name";
                    p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                    buffer_.clear();
                    state_ = State::host;
                } else {
                    buffer_ += static_cast<char>(ch);
                }
                break;
            case State::host:
                if (ch == ':' && !inside_brackets_) {
                    if (buffer_.empty()) return "no host before the port";
                    auto host = parse_host(buffer_, !url_.special());
                    if (!host) return host.error();
                    url_.host = std::move(*host);
                    buffer_.clear();
                    state_ = State::port;
                } else if (ends_part(ch)) {
                    --p_;
                    if (url_.special() && buffer_.empty()) return "no host";
                    auto host = parse_host(buffer_, !url_.special());
                    if (!host) return host.error();
                    url_.host = std::move(*host);
                    buffer_.clear();
                    state_ = State::path_start;
                } else {
                    if (ch == '[') inside_brackets_ = true;
                    if (ch == ']') inside_brackets_ = false;
                    buffer_ += static_cast<char>(ch);
                }
                break;
            case State::port:
                if (is_digit(ch)) {
                    buffer_ += static_cast<char>(ch);
                } else if (ends_part(ch)) {
                    if (!buffer_.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer_) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            if (port > 65535) return "port out of range";
                        }
                        url_.port = static_cast<std::uint16_t>(port);
                        if (default_port(url_.scheme) == url_.port) url_.port.reset();
                        buffer_.clear();
                    }
                    state_ = State::path_start;
                    --p_;
                } else {
                    return "bad port";
                }
                break;
            case State::file:
                url_.scheme = "file";
                url_.host = Host{};
                if (ch == '/' || ch == '\\') {
                    state_ = State::file_slash;
                } else if (base_ && base_->scheme == "file") {
                    url_.host = base_->host;
                    url_.path = base_->path;
                    url_.query = base_->query;
                    if (ch == '?') {
                        url_.query = "";
                        state_ = State::query;
                    } else if (ch == '#') {
                        url_.fragment = "";
                        state_ = State::fragment;
                    } else if (ch != kEof) {
                        url_.query.reset();
                        if (!starts_with_drive_letter(std::string_view(in_).substr(static_cast<std::size_t>(p_))))
                            shorten(url_);
                        else
                            url_.path.clear();
                        state_ = State::path;
                        --p_;
                    }
                } else {
                    state_ = State::path;
                    --p_;
                }
                break;
            case State::file_slash:
                if (ch == '/' || ch == '\\') {
                    state_ = State::file_host;
                } else {
                    if (base_ && base_->scheme == "file") {
                        url_.host = base_->host;
                        if (!starts_with_drive_letter(std::string_view(in_).substr(static_cast<std::size_t>(p_))) &&
                            !base_->path.empty() && normalized_drive_letter(base_->path[0]))
                            url_.path.push_back(base_->path[0]);
                    }
                    state_ = State::path;
                    --p_;
                }
                break;
            case State::file_host:
                if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
                    --p_;
                    if (drive_letter(buffer_)) {
                        state_ = State::path;  // the buffer goes on as the first segment
                    } else if (buffer_.empty()) {
                        url_.host = Host{};
                        state_ = State::path_start;
                    } else {
                        auto host = parse_host(buffer_, false);
                        if (!host) return host.error();
                        if (host->kind == Host::Kind::domain && host->name == "localhost") host = Host{};
                        url_.host = std::move(*host);
                        buffer_.clear();
                        state_ = State::path_start;
                    }
                } else {
                    buffer_ += static_cast<char>(ch);
                }
                break;
            case State::path_start:
                if (url_.special()) {
                    state_ = State::path;
                    if (ch != '/' && ch != '\\') --p_;
                } else if (ch == '?') {
                    url_.query = "";
                    state_ = State::query;
                } else if (ch == '#') {
                    url_.fragment = "";
                    state_ = State::fragment;
                } else if (ch != kEof) {
                    state_ = State::path;
                    if (ch != '/') --p_;
                }
                break;
            case State::path:
                if (ends_part(ch)) {
                    const bool slash = ch == '/' || (url_.special() && ch == '\\');
                    if (double_dot(buffer_)) {
                        shorten(url_);
                        if (!slash) url_.path.emplace_back();
                    } else if (single_dot(buffer_) && !slash) {
                        url_.path.emplace_back();
                    } else if (!single_dot(buffer_)) {
                        if (url_.scheme == "file" && url_.path.empty() && drive_letter(buffer_)) buffer_[1] = ':';
                        url_.path.push_back(buffer_);
                    }
                    buffer_.clear();
                    if (ch == '?') {
                        url_.query = "";
                        state_ = State::query;
                    }
                    if (ch == '#') {
                        url_.fragment = "";
                        state_ = State::fragment;
                    }
                } else {
                    encode_into(buffer_, static_cast<unsigned char>(ch), Set::path);
                }
                break;
            case State::opaque_path:
                if (ch == '?') {
                    url_.query = "";
                    state_ = State::query;
                } else if (ch == '#') {
                    url_.fragment = "";
                    state_ = State::fragment;
                } else if (ch != kEof) {
                    encode_into(*url_.opaque_path, static_cast<unsigned char>(ch), Set::c0);
                }
                break;
            case State::query:
                if (ch == '#' || ch == kEof) {
                    *url_.query += encoded(buffer_, url_.special() ? Set::special_query : Set::query);
                    buffer_.clear();
                    if (ch == '#') {
                        url_.fragment = "";
                        state_ = State::fragment;
                    }
                } else {
                    buffer_ += static_cast<char>(ch);
                }
                break;
            case State::fragment:
                if (ch != kEof) encode_into(*url_.fragment, static_cast<unsigned char>(ch), Set::fragment);
                break;
        }
        return std::nullopt;
    }

    std::string in_;
    const Url* base_;
    Url url_;
    State state_ = State::scheme_start;
    std::ptrdiff_t p_ = 0;
    std::string buffer_;
    bool at_seen_ = false;
    bool inside_brackets_ = false;
    bool password_seen_ = false;
};

std::string hex4(std::uint16_t v) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        const int digit = (v >> shift) & 0xF;
        if (digit || started || shift == 0) {
            out += kHex[digit];
            started = true;
        }
    }
    return out;
}

}  // namespace

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_hex(static_cast<unsigned char>(in[i + 1])) &&
            is_hex(static_cast<unsigned char>(in[i + 2]))) {
            out += static_cast<char>(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(in[i + 2])));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::string Host::serialize() const {
    switch (kind) {
        case Kind::ipv4:
            return std::to_string(v4.address >> 24) + "." + std::to_string((v4.address >> 16) & 0xFF) + "." +
                   std::to_string((v4.address >> 8) & 0xFF) + "." + std::to_string(v4.address & 0xFF);
        case Kind::ipv6: {
            // The first longest run of two or more zero pieces becomes "::".
            int compress = -1, best = 1;
            for (int i = 0; i < 8;) {
                int j = i;
                while (j < 8 && v6.pieces[static_cast<std::size_t>(j)] == 0) ++j;
                if (j - i > best) {
                    best = j - i;
                    compress = i;
                }
                i = j > i ? j : i + 1;
            }
            std::string out = "[";
            for (int i = 0; i < 8; ++i) {
                if (i == compress) {
                    out += i == 0 ? "::" : ":";
                    i += best - 1;
                    continue;
                }
                out += hex4(v6.pieces[static_cast<std::size_t>(i)]);
                if (i != 7) out += ':';
            }
            return out + "]";
        }
        case Kind::domain:
        case Kind::opaque:
            return name;
        case Kind::empty:
            return {};
    }
    return {};
}

bool Url::special() const { return special_scheme(scheme); }

std::string Url::pathname() const {
    if (opaque_path) return *opaque_path;
    std::string out;
    for (const std::string& segment : path) {
        out += '/';
        out += segment;
    }
    return out;
}

namespace {
std::string marked(char mark, const std::optional<std::string>& part) {
    if (!part || part->empty()) return {};
    std::string out(1, mark);
    out += *part;
    return out;
}
}  // namespace

std::string Url::search() const { return marked('?', query); }
std::string Url::hash() const { return marked('#', fragment); }

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out += ':';
                out += password;
            }
            out += '@';
        }
        out += host->serialize();
        if (port) {
            out += ':';
            out += std::to_string(*port);
        }
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        out += "/.";  // keeps "//" at the path's start from reading as a host
    }
    out += pathname();
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

std::expected<Url, std::string> parse(std::string_view input, const Url* base) {
    std::string text = http::decode_utf8_lossy(input);
    const auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && c0_or_space(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && c0_or_space(text[start])) ++start;
    text.erase(0, start);
    std::erase_if(text, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    return Parser(std::move(text), base).run();
}

std::optional<Ipv4> parse_dotted_ipv4(std::string_view text) {
    const auto parts = split_dots(text);
    if (parts.size() != 4) return std::nullopt;
    std::uint32_t address = 0;
    for (std::string_view part : parts) {
        if (part.empty() || part.size() > 3 || !std::ranges::all_of(part, [](char c) { return is_digit(c); }))
            return std::nullopt;
        unsigned value = 0;
        for (char d : part) value = value * 10 + static_cast<unsigned>(d - '0');
        if (value > 255) return std::nullopt;
        address = (address << 8) | value;
    }
    return Ipv4{address};
}

std::optional<Ipv6> parse_ipv6(std::string_view in) {
    Ipv6 address;
    auto& a = address.pieces;
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0, length = 0;
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (at(p) != kEof) {
                std::optional<unsigned> v4;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4) ++p;
                    else return std::nullopt;
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (is_digit(at(p))) {
                    const unsigned n = static_cast<unsigned>(at(p) - '0');
                    if (!v4) v4 = n;
                    else if (*v4 == 0) return std::nullopt;
                    else v4 = *v4 * 10 + n;
                    if (*v4 > 255) return std::nullopt;
                    ++p;
                }
                a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + *v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == kEof) return std::nullopt;
        } else if (at(p) != kEof) {
            return std::nullopt;
        }
        a[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(a[piece], a[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string form_encode(const FormPairs& pairs) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto encode = [](std::string& out, std::string_view text) {
        for (unsigned char c : text) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '*' || c == '-' || c == '.' || c == '_') {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
    };
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        encode(out, name);
        out += '=';
        encode(out, value);
    }
    return out;
}

}  // namespace tovel::core::url
