#include "core/updater.h"

#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/base64.h"
#include "core/dispatch.h"
#include "core/host.h"
#include "core/http.h"
#include "core/log.h"
#include "core/utf8.h"

namespace tovel::core::updater {

namespace {

namespace fs = std::filesystem;

// The manifest is a few kilobytes; anything this large is not one.
constexpr std::size_t kManifestLimit = 1 << 20;
// No package comes near this; a server that never stops sending is cut off here.
constexpr std::uint64_t kPackageLimit = std::uint64_t{1} << 30;
constexpr std::uint64_t kUnknownTotalStep = 262'144;
constexpr std::size_t kReadBlock = 1 << 20;

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           std::ranges::equal(s.substr(0, prefix.size()), prefix, [](char a, char b) { return lower(a) == lower(b); });
}

std::string_view trim_ascii(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The code points of valid UTF-8; nothing for anything else.
std::optional<std::u32string> decode_utf8(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        char32_t v;
        char32_t least;
        if (c < 0x80) {
            n = 1, v = c, least = 0;
        } else if (c >= 0xC2 && c < 0xE0) {
            n = 2, v = c & 0x1F, least = 0x80;
        } else if (c >= 0xE0 && c < 0xF0) {
            n = 3, v = c & 0x0F, least = 0x800;
        } else if (c >= 0xF0 && c < 0xF5) {
            n = 4, v = c & 0x07, least = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + n > s.size()) return std::nullopt;
        for (std::size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return std::nullopt;
            v = (v << 6) | (d & 0x3F);
        }
        if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
        out.push_back(v);
        i += n;
    }
    return out;
}

// Empty once white space is trimmed from both ends.
bool blank(std::string_view s) {
    auto points = decode_utf8(s);
    return points && std::ranges::all_of(*points, is_white_space);
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

// https only; a test build also takes plain http on this machine, for its
// loopback servers. The package is checked either way, but the manifest
// decides what is offered.
bool allowed_address(std::string_view url) {
    if (starts_with_nocase(url, "https://")) return url.size() > 8;
#ifndef TOVEL_TEST_BUILD
    return false;
#else
    if (!starts_with_nocase(url, "http://")) return false;
    std::string_view authority = url.substr(7);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host;
    if (authority.starts_with('[')) {
        host = authority.substr(0, authority.find(']') + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    std::string h(host);
    std::ranges::transform(h, h.begin(), lower);
    if (h == "localhost" || h == "[::1]") return true;
    if (!h.starts_with("127.")) return false;
    int dots = 0;
    for (char c : h) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
#endif
}

std::string os_error(int err) { return std::error_code(err, std::system_category()).message(); }

struct SignatureFile {
    bool prehashed = false;
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};

SignatureError refused(std::string text) { return {SignatureError::Kind::refused, std::move(text)}; }

std::expected<SignatureFile, SignatureError> read_signature(std::string_view base64) {
    auto file = decode_base64(trim_ascii(base64));
    if (!file) return std::unexpected(SignatureError{SignatureError::Kind::not_base64, "the signature is not valid base64"});
    if (!decode_utf8(*file)) return std::unexpected(refused("the signature is not text"));
    const auto lines = lines_of(*file);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return std::unexpected(refused("the signature is not a minisign signature"));
    }
    auto sig = decode_base64(trim_ascii(lines[1]));
    auto global = decode_base64(trim_ascii(lines[3]));
    if (!sig || sig->size() != 74 || !global || global->size() != 64) {
        return std::unexpected(refused("the signature is not a minisign signature"));
    }
    SignatureFile out;
    if (sig->starts_with("Ed")) {
        out.prehashed = false;
    } else if (sig->starts_with("ED")) {
        out.prehashed = true;
    } else {
        return std::unexpected(refused("the signature's algorithm is not Ed25519"));
    }
    std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
    std::copy_n(sig->begin() + 10, 64, out.signature.begin());
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::copy_n(global->begin(), 64, out.global_signature.begin());
    return out;
}

bool ed25519_verify(const PublicKey& key, const unsigned char* signature, const unsigned char* message,
                    std::size_t length) {
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size());
    if (!pkey) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
                    EVP_DigestVerify(ctx, signature, 64, message, length) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

// The message a signature covers, from a reader of the signed bytes: the bytes
// themselves, or their BLAKE2b-512 digest.
using ReadAll = std::function<std::expected<std::string, std::string>()>;
using ReadBlocks = std::function<std::expected<void, std::string>(const std::function<void(std::string_view)>&)>;

std::expected<void, SignatureError> verify(const PublicKey& key, std::string_view signature_base64,
                                           const ReadAll& read_all, const ReadBlocks& read_blocks) {
    auto sig = read_signature(signature_base64);
    if (!sig) return std::unexpected(sig.error());
    if (sig->key_id != key.id) return std::unexpected(refused("the package was signed with another key"));
    std::string message;
    if (sig->prehashed) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_blake2b512(), nullptr) == 1;
        auto read = read_blocks([&](std::string_view block) {
            ok = ok && EVP_DigestUpdate(ctx, block.data(), block.size()) == 1;
        });
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        ok = ok && EVP_DigestFinal_ex(ctx, digest, &size) == 1;
        EVP_MD_CTX_free(ctx);
        if (!read) return std::unexpected(SignatureError{SignatureError::Kind::unreadable, read.error()});
        if (!ok) return std::unexpected(refused("the package's digest could not be computed"));
        message.assign(reinterpret_cast<const char*>(digest), size);
    } else {
        auto all = read_all();
        if (!all) return std::unexpected(SignatureError{SignatureError::Kind::unreadable, all.error()});
        message = std::move(*all);
    }
    if (!ed25519_verify(key, sig->signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                        message.size())) {
        return std::unexpected(refused("the package does not match its signature"));
    }
    std::string global(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
    global += sig->trusted_comment;
    if (!ed25519_verify(key, sig->global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                        global.size())) {
        return std::unexpected(refused("the signature's trusted comment does not match"));
    }
    return {};
}

std::expected<void, std::string> read_file_blocks(const fs::path& file,
                                                  const std::function<void(std::string_view)>& take) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return std::unexpected("could not read the package: " + os_error(errno));
    std::string block(kReadBlock, '\0');
    for (;;) {
        const std::size_t n = std::fread(block.data(), 1, block.size(), f);
        if (n > 0) take(std::string_view(block.data(), n));
        if (n < block.size()) break;
    }
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    std::fclose(f);
    if (failed) return std::unexpected("could not read the package: " + os_error(err));
    return {};
}

std::string text_of(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

}  // namespace

std::string_view this_target() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#else
    return "linux-unknown";
#endif
}

std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
    std::vector<std::uint64_t> parts;
    while (true) {
        const std::size_t dot = std::min(text.find('.'), text.size());
        const std::string_view part = text.substr(0, dot);
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
        if (part.empty() || ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
        parts.push_back(n);
        if (dot == text.size()) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

bool is_newer(std::string_view candidate, std::string_view running) {
    auto a = parse_version(candidate);
    auto b = parse_version(running);
    if (!a || !b) return false;
    const std::size_t n = std::max(a->size(), b->size());
    a->resize(n);
    b->resize(n);
    return *a > *b;
}

bool same_version(std::string_view a, std::string_view b) {
    auto x = parse_version(a);
    auto y = parse_version(b);
    if (!x || !y) return a == b;
    const std::size_t n = std::max(x->size(), y->size());
    x->resize(n);
    y->resize(n);
    return *x == *y;
}

std::string package_file_name(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const std::size_t slash = url.rfind('/');
    return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

std::expected<void, std::string> check_trusted_comment(std::string_view comment, std::string_view file,
                                                       std::string_view version) {
    std::optional<std::string_view> named_file, named_version;
    for (std::size_t start = 0; start <= comment.size();) {
        const std::size_t tab = std::min(comment.find('\t', start), comment.size());
        const std::string_view field = comment.substr(start, tab - start);
        if (field.starts_with("file:")) named_file = field.substr(5);
        if (field.starts_with("version:")) named_version = field.substr(8);
        start = tab + 1;
    }
    if (!named_file || !named_version)
        return std::unexpected(std::string("the signature's trusted comment does not name the package's file and version"));
    if (*named_file != file || !same_version(*named_version, version))
        return std::unexpected("the signature is for " + std::string(*named_file) + " " + std::string(*named_version) +
                               ", not " + std::string(file) + " " + std::string(version));
    return {};
}

void remove_partial_downloads(const fs::path& dir) {
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(fs::symlink_status(dir, ec))) return;
    int seen = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end && seen < 10'000; it.increment(ec), ++seen) {
        const std::string name = it->path().filename().string();
        const std::size_t at = name.rfind(".part-");
        if (at == std::string::npos || name.size() != at + 6 + 6) continue;
        std::error_code kind_ec;
        if (!fs::is_regular_file(it->symlink_status(kind_ec))) continue;
        std::error_code removed;
        if (fs::remove(it->path(), removed)) write_log("update: removed the partial download " + name);
    }
}

std::expected<PublicKey, std::string> read_public_key(std::string_view base64_of_file) {
    auto file = decode_base64(trim_ascii(base64_of_file));
    if (!file) return std::unexpected("the public key is not valid base64");
    for (std::string_view line : lines_of(*file)) {
        line = trim_ascii(line);
        if (line.empty() || line.starts_with(kUntrusted)) continue;
        auto raw = decode_base64(line);
        if (!raw || raw->size() != 42 || !raw->starts_with("Ed")) break;
        PublicKey key;
        std::copy_n(raw->begin() + 2, 8, key.id.begin());
        std::copy_n(raw->begin() + 10, 32, key.key.begin());
        return key;
    }
    return std::unexpected("the public key is not a minisign public key");
}

std::expected<void, SignatureError> verify_file(const PublicKey& key, std::string_view signature_base64,
                                                const fs::path& file) {
    return verify(
        key, signature_base64,
        [&file]() -> std::expected<std::string, std::string> {
            std::string all;
            std::error_code ec;
            if (const auto size = fs::file_size(file, ec); !ec) all.reserve(size);
            auto read = read_file_blocks(file, [&all](std::string_view block) { all += block; });
            if (!read) return std::unexpected(read.error());
            return all;
        },
        [&file](const std::function<void(std::string_view)>& take) { return read_file_blocks(file, take); });
}

std::expected<void, SignatureError> verify_bytes(const PublicKey& key, std::string_view signature_base64,
                                                 std::string_view bytes) {
    return verify(
        key, signature_base64, [bytes]() -> std::expected<std::string, std::string> { return std::string(bytes); },
        [bytes](const std::function<void(std::string_view)>& take) -> std::expected<void, std::string> {
            take(bytes);
            return {};
        });
}

Json UpdateInfo::to_json() const {
    Json out = Json::object();
    out["version"] = version;
    out["notes"] = notes;
    return out;
}

std::expected<std::optional<Release>, std::string> read_manifest(std::string_view body, const UpdaterConfig& config,
                                                                 const PublicKey& key) {
    auto doc = parse_json(body);
    if (!doc) return std::unexpected("the manifest is not JSON: " + doc.error());
    if (!doc->is_object()) return std::unexpected("the manifest is not a JSON object");
    const auto version = doc->find("version");
    if (version == doc->end() || !version->is_string()) return std::unexpected("the manifest has no version");
    const std::string v = version->get<std::string>();
    if (!parse_version(v)) return std::unexpected("the manifest's version \"" + v + "\" is not a version");
    if (!is_newer(v, config.current_version)) return std::nullopt;

    const std::string target = config.target.empty() ? std::string(this_target()) : config.target;
    const auto platforms = doc->find("platforms");
    const Json* entry = nullptr;
    if (platforms != doc->end() && platforms->is_object()) {
        if (auto it = platforms->find(target); it != platforms->end() && it->is_object()) entry = &*it;
    }
    if (!entry) return std::unexpected("the manifest has no package for " + target);
    const auto url = entry->find("url");
    const auto signature = entry->find("signature");
    if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string()) {
        return std::unexpected("the manifest's package for " + target + " lacks its address or signature");
    }
    if (!allowed_address(url->get<std::string>())) {
        return std::unexpected("the package address " + url->get<std::string>() + " is not https");
    }
    Release r;
    r.version = v;
    if (auto notes = doc->find("notes"); notes != doc->end() && notes->is_string()) r.notes = notes->get<std::string>();
    r.url = url->get<std::string>();
    r.signature = signature->get<std::string>();
    r.key = key;
    r.install_mode = config.install_mode;
    return r;
}

ProgressSteps::ProgressSteps(std::optional<std::uint64_t> total)
    : total_(total), step_(total ? std::max<std::uint64_t>(*total / 100, 1) : kUnknownTotalStep) {}

bool ProgressSteps::add(std::uint64_t length) {
    done_ += length;
    if (done_ - last_ >= step_ || (total_ && done_ == *total_)) {
        last_ = done_;
        return true;
    }
    return false;
}

std::string install_reason(const InstallError& error) {
    switch (error.kind) {
        case InstallError::Kind::offline:
            return "offline";
        case InstallError::Kind::signature:
            return "signature";
        case InstallError::Kind::other:
            break;
    }
    return "install: " + error.text;
}

std::vector<std::string> installer_args(std::string_view install_mode) {
    if (install_mode == "passive") return {"/P", "/UPDATE", "/R"};
    return {"/UPDATE"};
}

std::expected<Updater, std::string> Updater::create(const UpdaterConfig& config) {
    auto key = read_public_key(config.pubkey);
    if (!key) return std::unexpected(key.error());
    if (config.endpoints.empty()) return std::unexpected("the updater has no manifest address");
    for (const auto& endpoint : config.endpoints) {
        if (!allowed_address(endpoint)) return std::unexpected("the manifest address " + endpoint + " is not https");
    }
    if (!parse_version(config.current_version)) {
        return std::unexpected("the running version \"" + config.current_version + "\" is not a version");
    }
    return Updater(config, *key);
}

asio::awaitable<std::expected<std::optional<Release>, Updater::CheckError>> Updater::check(
    http::Client& client) const {
    CheckError last;
    for (const auto& endpoint : config_.endpoints) {
        auto request = http::Request::get(endpoint);
        request.header("Accept", "application/json");
        auto response = co_await client.send(std::move(request));
        if (!response) {
            last = {response.error().text, true};
            continue;
        }
        if (response->status() < 200 || response->status() > 299) {
            last = {"Manifest request failed with status: " + std::to_string(response->status()), true};
            continue;
        }
        std::string body;
        bool read = true;
        for (;;) {
            auto chunk = co_await response->next_chunk();
            if (!chunk) {
                last = {chunk.error().text, true};
                read = false;
                break;
            }
            if (!*chunk) break;
            if ((*chunk)->size() > kManifestLimit - body.size()) {
                last = {"the manifest is larger than 1 MiB", false};
                read = false;
                break;
            }
            body += **chunk;
        }
        if (!read) continue;
        auto manifest = read_manifest(body, config_, key_);
        if (!manifest) {
            last = {manifest.error(), false};
            continue;
        }
        co_return std::move(*manifest);
    }
    co_return std::unexpected(std::move(last));
}

asio::awaitable<std::expected<fs::path, InstallError>> download_package(
    http::Client& client, const Release& release, const fs::path& dir,
    std::function<void(std::size_t, std::optional<std::uint64_t>)> on_chunk, std::function<void()> on_downloaded) {
    using Kind = InstallError::Kind;
    auto request = http::Request::get(release.url);
    request.timeout = std::chrono::milliseconds{0};  // a large package on a slow line; the idle limit holds
    auto response = co_await client.send(std::move(request));
    if (!response) co_return std::unexpected(InstallError{Kind::offline, response.error().text});
    if (response->status() < 200 || response->status() > 299) {
        co_return std::unexpected(
            InstallError{Kind::other, "Download request failed with status: " + std::to_string(response->status())});
    }
    const std::optional<std::uint64_t> total = response->content_length();
    if (total && *total > kPackageLimit) co_return std::unexpected(InstallError{Kind::other, "the package is larger than 1 GiB"});

    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec && !fs::is_directory(fs::symlink_status(dir, ec))) ec = std::make_error_code(std::errc::not_a_directory);
    if (!ec) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) co_return std::unexpected(InstallError{Kind::other, "could not make the download folder: " + ec.message()});

    const fs::path file = dir / ("Tovel-" + release.version + "-setup");
    // A file of its own, made new (0600): nothing else writes into what is checked.
    std::string part_name = (dir / ("Tovel-" + release.version + "-setup.part-XXXXXX")).string();
    const int fd = ::mkstemp(part_name.data());
    if (fd < 0) co_return std::unexpected(InstallError{Kind::other, "could not write the package: " + os_error(errno)});
    const fs::path part = part_name;
    std::FILE* out = ::fdopen(fd, "wb");
    if (!out) {
        const int err = errno;
        ::close(fd);
        fs::remove(part, ec);
        co_return std::unexpected(InstallError{Kind::other, "could not write the package: " + os_error(err)});
    }

    std::optional<InstallError> failed;
    std::uint64_t received = 0;
    for (;;) {
        auto chunk = co_await response->next_chunk();
        if (!chunk) {
            failed = InstallError{Kind::offline, chunk.error().text};
            break;
        }
        if (!*chunk) break;
        const std::string& bytes = **chunk;
        received += bytes.size();
        if (received > kPackageLimit) {
            failed = InstallError{Kind::other, "the package is larger than 1 GiB"};
            break;
        }
        if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
            failed = InstallError{Kind::other, "could not write the package: " + os_error(errno)};
            break;
        }
        if (on_chunk) on_chunk(bytes.size(), total);
    }
    if (std::fclose(out) != 0 && !failed) failed = InstallError{Kind::other, "could not write the package: " + os_error(errno)};
    if (failed) {
        fs::remove(part, ec);
        co_return std::unexpected(std::move(*failed));
    }
    if (on_downloaded) on_downloaded();

    if (auto checked = verify_file(release.key, release.signature, part); !checked) {
        fs::remove(part, ec);
        const Kind kind = checked.error().kind == SignatureError::Kind::refused ? Kind::signature : Kind::other;
        co_return std::unexpected(InstallError{kind, checked.error().text});
    }
    // The signed comment says which package and version this is: an older
    // signed package under a newer manifest is refused.
    auto signed_for = read_signature(release.signature);
    std::expected<void, std::string> named = std::unexpected(signed_for ? std::string() : signed_for.error().text);
    if (signed_for)
        named = check_trusted_comment(signed_for->trusted_comment, package_file_name(release.url), release.version);
    if (!named) {
        fs::remove(part, ec);
        co_return std::unexpected(InstallError{Kind::signature, named.error()});
    }
    fs::rename(part, file, ec);
    if (!ec) fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) co_return std::unexpected(InstallError{Kind::other, "could not keep the package: " + ec.message()});
    co_return file;
}

// --- Updates -----------------------------------------------------------------------------------

Updates::Updates(UpdatesDeps deps) : deps_(std::move(deps)) {}

void Updates::set_config(UpdaterConfig config) {
    std::lock_guard lock(config_mutex_);
    config_ = std::move(config);
}

void Updates::set_restart(std::function<void()> restart) {
    std::lock_guard lock(config_mutex_);
    deps_.restart = std::move(restart);
}

std::string Updates::fail_update(bool announce, std::string reason) {
    if (announce) (void)deps_.host.emit("update-failed", Json(reason));
    return reason;
}

UpdatePrefs Updates::settings_or_defaults() const {
    if (deps_.read_settings) {
        if (auto prefs = deps_.read_settings()) return *prefs;
    }
    return UpdatePrefs{};
}

std::optional<Release> Updates::pending_update() const {
    std::lock_guard lock(pending_mutex_);
    return pending_;
}

asio::awaitable<Outcome> Updates::check_for_update(bool ignore_skipped, bool announce) {
    std::optional<UpdaterConfig> config;
    {
        std::lock_guard lock(config_mutex_);
        config = config_;
    }
    if (!config || blank(config->pubkey)) co_return std::unexpected(fail_update(announce, "notReady"));
    auto updater = Updater::create(*config);
    if (!updater) co_return std::unexpected(fail_update(announce, "install: " + updater.error()));

    if (!installing_) remove_partial_downloads(deps_.download_dir);
    auto found = co_await updater->check(*deps_.client);
    if (!found) {
        write_log("update: check failed (" + found.error().text + ")");
        // A manifest that came but cannot be used is said as what it is.
        co_return std::unexpected(fail_update(announce, found.error().offline ? "offline" : found.error().text));
    }
    if (!*found) {
        write_log("update: up to date");
        if (announce) (void)deps_.host.emit("update-none", nullptr);
        co_return std::nullopt;
    }
    const Release& release = **found;
    UpdateInfo info{release.version, release.notes};
    write_log("update: " + release.version + " available");
    {
        std::lock_guard lock(pending_mutex_);
        pending_ = release;
    }
    if (ignore_skipped || !same_version(settings_or_defaults().update_skipped, release.version)) {
        (void)deps_.host.emit("update-available", info.to_json());
    }
    co_return info;
}

asio::awaitable<std::expected<void, std::string>> Updates::update_install() {
    const std::optional<Release> release = pending_update();
    if (!release) co_return std::unexpected("none");
    // One download at a time: the page's second click must not race the first.
    if (installing_.exchange(true)) co_return std::unexpected("install: an update is already being installed");
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{installing_};

    std::optional<ProgressSteps> steps;
    auto on_chunk = [this, &steps](std::size_t length, std::optional<std::uint64_t> total) {
        if (!steps) steps.emplace(total);
        if (!steps->add(length)) return;
        Json progress = Json::object();
        progress["done"] = steps->done();
        progress["total"] = total ? Json(*total) : Json(nullptr);
        (void)deps_.host.emit("update-progress", progress);
    };
    auto downloaded = co_await download_package(*deps_.client, *release, deps_.download_dir, on_chunk,
                                                [] { write_log("update: downloaded"); });
    std::optional<InstallError> failed;
    if (!downloaded) {
        failed = downloaded.error();
    } else if (auto started = deps_.start_installer(*downloaded, installer_args(release->install_mode)); !started) {
        failed = InstallError{InstallError::Kind::other, started.error()};
    }
    if (failed) {
        write_log("update: install failed (" + failed->text + ")");
        co_return std::unexpected(install_reason(*failed));
    }
    deps_.end_process(0);
    // Still running: the program starts anew instead.
    std::function<void()> restart;
    {
        std::lock_guard lock(config_mutex_);
        restart = deps_.restart;
    }
    if (restart) restart();
    co_return std::expected<void, std::string>{};
}

void Updates::update_skip(const std::string& version) {
    if (deps_.skip_version) (void)deps_.skip_version(version);
}

namespace {

asio::awaitable<Outcome> checked(std::shared_ptr<Updates> updates, bool ignore_skipped, bool announce) {
    co_return co_await updates->check_for_update(ignore_skipped, announce);
}

asio::awaitable<void> background_check(std::shared_ptr<Updates> updates) {
    // The check logs for itself.
    (void)co_await updates->check_for_update(false, false);
}

asio::awaitable<std::expected<void, std::string>> installed(std::shared_ptr<Updates> updates) {
    co_return co_await updates->update_install();
}

}  // namespace

void Updates::spawn_manual_check(asio::io_context::executor_type executor) {
    asio::co_spawn(executor, checked(shared_from_this(), true, true), [](std::exception_ptr error, Outcome) {
        if (error) write_log("update: check failed (" + text_of(error) + ")");
    });
}

asio::awaitable<void> run_update_loop(Sleep sleep, std::function<bool()> auto_update,
                                      std::function<asio::awaitable<void>()> check) {
    // Runs for the life of the program; ends only when a sleep is cut short.
    bool awake = co_await sleep(kFirstCheckDelay);
    while (awake) {
        if (auto_update()) co_await check();
        awake = co_await sleep(kCheckInterval);
    }
}

Sleep steady_sleep() {
    return [](std::chrono::seconds duration) -> asio::awaitable<bool> {
        asio::steady_timer timer(co_await asio::this_coro::executor, duration);
        std::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec;
    };
}

// Not a coroutine itself: the loop's own frame owns what it is given (a
// frame destroyed while suspended in a co_await with temporaries loses them twice
// under GCC 12).
asio::awaitable<void> update_loop(std::shared_ptr<Updates> updates) {
    return run_update_loop(
        steady_sleep(), [updates] { return updates->settings_or_defaults().auto_update; },
        [updates] { return background_check(updates); });
}

std::vector<CommandSpec> command_rows(std::shared_ptr<Updates> updates, asio::io_context::executor_type executor) {
    std::vector<CommandSpec> rows;
    rows.push_back({"update_check", Runs::task, [updates, executor](const Invocation&, Responder respond) {
                        asio::co_spawn(executor, checked(updates, true, false),
                                       [respond](std::exception_ptr error, Outcome outcome) {
                                           if (error) {
                                               std::string text = "command update_check failed: " + text_of(error);
                                               write_log(text);
                                               return respond(std::unexpected(std::move(text)));
                                           }
                                           if (!outcome) return respond(std::unexpected(std::move(outcome.error())));
                                           respond(*outcome ? (*outcome)->to_json() : Json(nullptr));
                                       });
                    }});
    rows.push_back({"update_install", Runs::task, [updates, executor](const Invocation&, Responder respond) {
                        asio::co_spawn(executor, installed(updates),
                                       [respond](std::exception_ptr error, std::expected<void, std::string> done) {
                                           if (error) {
                                               std::string text = "command update_install failed: " + text_of(error);
                                               write_log(text);
                                               return respond(std::unexpected(std::move(text)));
                                           }
                                           if (!done) return respond(std::unexpected(std::move(done.error())));
                                           respond(Json(nullptr));
                                       });
                    }});
    rows.push_back({"update_skip", Runs::main, [updates](const Invocation& inv, Responder respond) {
                        auto version = arg<std::string>(inv, "version");
                        if (!version) return respond(std::unexpected(version.error()));
                        updates->update_skip(*version);
                        respond(Json(nullptr));
                    }});
    return rows;
}

}  // namespace tovel::core::updater
