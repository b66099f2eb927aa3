// Playing on the user's account: the pick from their playlists or a search,
// where to play when nothing plays, and a check that playback really started.
#include <chrono>

#include "core/launch.h"
#include "core/log.h"
#include "core/utf8.h"
#include "messaging/spotify.h"

namespace tovel::spotify {

using core::Json;
using Failed = std::unexpected<std::string>;
using namespace std::chrono_literals;

namespace {

constexpr auto kCheckGap = 600ms;
constexpr int kChecks = 4;
constexpr auto kDevicePoll = 1s;
constexpr auto kWakeLimit = 14s;
constexpr auto kPlayRetryGap = 1200ms;
constexpr int kPlayAttempts = 4;
constexpr auto kHandOverGap = 1s;

std::string string_at(const Json& j, const char* pointer) {
    if (!j.is_object()) return {};
    const Json::json_pointer at(pointer);
    if (!j.contains(at)) return {};
    const Json& v = j.at(at);
    return v.is_string() ? v.get<std::string>() : std::string();
}

const Json& array_at(const Json& j, const std::string& pointer) {
    static const Json kEmpty = Json::array();
    if (!j.is_object()) return kEmpty;
    const Json::json_pointer at(pointer);
    if (!j.contains(at) || !j.at(at).is_array()) return kEmpty;
    return j.at(at);
}

bool ok_status(int status) { return status >= 200 && status <= 299; }

// The device to play on, nothing when there is none.
asio::awaitable<std::expected<std::optional<std::string>, std::string>> choose_device(
    const Services& services) {
    auto got = co_await api_call(services, "GET", "/me/player/devices");
    if (!got) co_return Failed(std::move(got.error()));
    if (!ok_status(got->status)) co_return Failed(api_error(got->status, got->body));
    const Json& devices = array_at(got->body, "/devices");
    const Json* chosen = nullptr;
    for (const Json& d : devices)
        if (d.is_object() && d.value("is_active", false) == true) {
            chosen = &d;
            break;
        }
    if (!chosen)
        for (const Json& d : devices)
            if (d.is_object() && d.contains("type") && d["type"] == "Computer") {
                chosen = &d;
                break;
            }
    if (!chosen && !devices.empty()) chosen = &devices[0];
    if (!chosen) co_return std::optional<std::string>();
    const std::string id = string_at(*chosen, "/id");
    if (id.empty()) co_return std::optional<std::string>();
    co_return std::optional(id);
}

asio::awaitable<bool> verify_playing(const Services& services) {
    for (int check = 0; check < kChecks; ++check) {
        co_await services.clock.sleep(kCheckGap);
        auto got = co_await api_call(services, "GET", "/me/player");
        if (got && ok_status(got->status) && got->body.is_object() &&
            got->body.value("is_playing", false) == true &&
            got->body.contains(Json::json_pointer("/item/uri")) &&
            got->body.at(Json::json_pointer("/item/uri")).is_string())
            co_return true;
    }
    co_return false;
}

asio::awaitable<std::expected<void, std::string>> ensure_playing(const Services& services,
                                                                 const Json& body) {
    if (co_await verify_playing(services)) co_return std::expected<void, std::string>{};
    core::write_log("spotify: the player took the play but didn't start; handing it over again");
    auto device = co_await choose_device(services);
    if (!device) co_return Failed(std::move(device.error()));
    if (!*device) co_return Failed("noDevice");
    const std::string id = **device;
    Json hand_over = {{"device_ids", Json::array({id})}, {"play", false}};
    auto moved = co_await api_call(services, "PUT", "/me/player", std::move(hand_over));
    if (!moved) co_return Failed(std::move(moved.error()));
    co_await services.clock.sleep(kHandOverGap);
    auto played = co_await api_call(services, "PUT", "/me/player/play?device_id=" + id, body);
    if (!played) co_return Failed(std::move(played.error()));
    if (!ok_status(played->status)) co_return Failed(api_error(played->status, played->body));
    if (co_await verify_playing(services)) {
        core::write_log("spotify: playing after handing it over");
        co_return std::expected<void, std::string>{};
    }
    core::write_log("spotify: the player still didn't start");
    co_return Failed("stuck");
}

// Wakes a player when none took the play: the app through "spotify:" when
// no device is there, then the play on the device found.
asio::awaitable<std::expected<void, std::string>> play_on_woken(const Services& services,
                                                                const std::string& kind,
                                                                const Json& body) {
    auto device = co_await choose_device(services);
    if (!device) co_return Failed(std::move(device.error()));
    if (!*device) {
        if (services.launcher) (void)launch::open_in_browser(*services.launcher, "spotify:");
        const auto woken = services.clock.now();
        while (!*device) {
            if (std::chrono::duration_cast<std::chrono::seconds>(services.clock.now() - woken) >
                kWakeLimit)
                co_return Failed("noDevice");
            co_await services.clock.sleep(kDevicePoll);
            device = co_await choose_device(services);
            if (!device) co_return Failed(std::move(device.error()));
        }
    }
    const std::string path = "/me/player/play?device_id=" + **device;
    std::string last = "noDevice";
    for (int attempt = 0; attempt < kPlayAttempts; ++attempt) {
        auto played = co_await api_call(services, "PUT", path, body);
        if (!played) co_return Failed(std::move(played.error()));
        if (ok_status(played->status)) {
            core::write_log("spotify: playing a " + kind + " on a woken player");
            co_return co_await ensure_playing(services, body);
        }
        last = api_error(played->status, played->body);
        if (played->status != 404 && played->status != 502) co_return Failed(last);
        if (attempt + 1 < kPlayAttempts) co_await services.clock.sleep(kPlayRetryGap);
    }
    co_return Failed(last);
}

asio::awaitable<std::expected<Json, std::string>> play_steps(const Services& services,
                                                             std::string query, std::string kind,
                                                             bool mine) {
    kind = normal_kind(kind);
    query = std::string(core::trim_white_space(query));
    if (query.empty()) co_return Failed("notFound");

    std::optional<Pick> pick;
    std::optional<std::string> album;
    if (kind == "playlist" && mine) {
        auto own = co_await api_call(services, "GET", "/me/playlists?limit=50");
        if (!own) co_return Failed(std::move(own.error()));
        if (ok_status(own->status)) pick = pick_own_playlist(query, own->body);
    }
    if (!pick) {
        core::url::FormPairs pairs = {{"q", query}, {"type", kind}, {"limit", "5"}};
        const std::string market = services.region ? services.region() : std::string();
        if (market.size() == 2) pairs.emplace_back("market", market);
        auto found = co_await api_call(services, "GET", "/search?" + core::url::form_encode(pairs));
        if (!found) co_return Failed(std::move(found.error()));
        if (!ok_status(found->status)) co_return Failed(api_error(found->status, found->body));
        pick = pick_search_result(kind, found->body);
        if (!pick) co_return Failed("notFound");
        if (kind == "track") album = album_of_track(pick->uri, found->body);
    }

    const Json body = play_body(kind, *pick, album);
    const Json answer = {{"name", pick->name}, {"by", pick->by}};
    auto played = co_await api_call(services, "PUT", "/me/player/play", body);
    if (!played) co_return Failed(std::move(played.error()));
    if (ok_status(played->status)) {
        core::write_log("spotify: playing a " + kind);
        auto started = co_await ensure_playing(services, body);
        if (!started) co_return Failed(std::move(started.error()));
        co_return answer;
    }
    const std::string mapped = api_error(played->status, played->body);
    if (played->status != 404 && mapped != "noDevice") co_return Failed(mapped);
    auto woken = co_await play_on_woken(services, kind, body);
    if (!woken) co_return Failed(std::move(woken.error()));
    co_return answer;
}

}  // namespace

std::string fold_for_match(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char32_t c : core::decode_valid_utf8(text)) {
        c = core::without_accent(core::lower_char(c));
        if (!core::is_letter_or_digit(c)) {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        core::append_utf8(out, c);
    }
    return out;
}

std::optional<Pick> pick_own_playlist(std::string_view query, const Json& playlists) {
    const std::string wanted = fold_for_match(query);
    const Json& items = array_at(playlists, "/items");
    const Json* winner = nullptr;
    for (const Json& item : items)
        if (fold_for_match(string_at(item, "/name")) == wanted) {
            winner = &item;
            break;
        }
    if (!winner)
        for (const Json& item : items) {
            const std::string name = fold_for_match(string_at(item, "/name"));
            if (name.find(wanted) != std::string::npos ||
                (!name.empty() && wanted.find(name) != std::string::npos)) {
                winner = &item;
                break;
            }
        }
    if (!winner) return std::nullopt;
    if (!winner->contains("uri") || !(*winner)["uri"].is_string()) return std::nullopt;
    return Pick{(*winner)["uri"].get<std::string>(), string_at(*winner, "/name"), ""};
}

std::optional<Pick> pick_search_result(std::string_view kind, const Json& reply) {
    // Built piece by piece: GCC 12 at -O3 takes a chained sum here for an overlapping copy.
    std::string pointer = "/";
    pointer += kind;
    pointer += "s/items";
    for (const Json& item : array_at(reply, pointer)) {
        if (!item.is_object() || !item.contains("uri") || !item["uri"].is_string()) continue;
        Pick pick{item["uri"].get<std::string>(), string_at(item, "/name"), ""};
        if (kind == "playlist")
            pick.by = string_at(item, "/owner/display_name");
        else if (kind == "track" || kind == "album")
            pick.by = string_at(item, "/artists/0/name");
        return pick;
    }
    return std::nullopt;
}

std::optional<std::string> album_of_track(std::string_view track, const Json& reply) {
    for (const Json& item : array_at(reply, "/tracks/items")) {
        if (string_at(item, "/uri") != track) continue;
        const Json::json_pointer at("/album/uri");
        if (item.contains(at) && item.at(at).is_string()) return item.at(at).get<std::string>();
        return std::nullopt;
    }
    return std::nullopt;
}

std::string normal_kind(std::string_view kind) {
    if (kind == "playlist" || kind == "artist" || kind == "album") return std::string(kind);
    return "track";
}

Json play_body(std::string_view kind, const Pick& pick, const std::optional<std::string>& album) {
    if (kind == "track") {
        if (album) return {{"context_uri", *album}, {"offset", {{"uri", pick.uri}}}};
        return {{"uris", Json::array({pick.uri})}};
    }
    return {{"context_uri", pick.uri}};
}

asio::awaitable<std::expected<Json, std::string>> play(const Services& services, std::string query,
                                                       std::string kind, bool mine) {
    auto done = co_await play_steps(services, std::move(query), std::move(kind), mine);
    if (!done) core::write_log("spotify: play failed (" + done.error() + ")");
    co_return done;
}

}  // namespace tovel::spotify
