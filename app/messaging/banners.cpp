#include "messaging/banners.h"

#include "core/json.h"

namespace tovel::messaging {

namespace {

constexpr std::string_view kSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings";

// The members of a record given as an object or positionally; nothing for
// any other value or for more values than the record has.
std::optional<std::vector<const core::Json*>> fields(const core::Json& value,
                                                     std::initializer_list<const char*> names) {
    std::vector<const core::Json*> out(names.size(), nullptr);
    if (value.is_object()) {
        size_t i = 0;
        for (const char* name : names) {
            if (auto it = value.find(name); it != value.end()) out[i] = &*it;
            ++i;
        }
        return out;
    }
    if (!value.is_array() || value.size() > names.size()) return std::nullopt;
    for (size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
    return out;
}

std::optional<BannerOriginal> parse_original(const core::Json& value) {
    auto f = fields(value, {"showBanner", "soundFile"});
    if (!f) return std::nullopt;
    BannerOriginal o;
    if (const core::Json* show = (*f)[0]; show && !show->is_null()) {
        if (!show->is_number_unsigned() || show->get<std::uint64_t>() > 0xFFFFFFFFu)
            return std::nullopt;
        o.show_banner = static_cast<std::uint32_t>(show->get<std::uint64_t>());
    }
    if (const core::Json* sound = (*f)[1]; sound && !sound->is_null()) {
        if (!sound->is_string()) return std::nullopt;
        o.sound_file = sound->get<std::string>();
    }
    return o;
}

std::string app_name(const BannerRecord& record, const std::string& id) {
    auto it = record.known.find(id);
    return it == record.known.end() ? std::string("?") : it->second;
}

std::expected<void, std::string> put_back(platform::Registry& registry, const std::string& key,
                                          const BannerOriginal& original) {
    auto shown = original.show_banner ? registry.set_dword(key, "ShowBanner", *original.show_banner)
                                      : registry.delete_value(key, "ShowBanner");
    auto sound = original.sound_file ? registry.set_string(key, "SoundFile", *original.sound_file)
                                     : registry.delete_value(key, "SoundFile");
    if (!shown) return shown;
    return sound;
}

}  // namespace

std::optional<BannerRecord> parse_banner_record(std::string_view text) {
    auto json = core::parse_json(text);
    if (!json) return std::nullopt;
    auto f = fields(*json, {"known", "hidden"});
    if (!f) return std::nullopt;
    BannerRecord record;
    if (const core::Json* known = (*f)[0]) {
        if (!known->is_object()) return std::nullopt;
        for (auto it = known->begin(); it != known->end(); ++it) {
            if (!it->is_string()) return std::nullopt;
            record.known[it.key()] = it->get<std::string>();
        }
    }
    if (const core::Json* hidden = (*f)[1]) {
        if (!hidden->is_object()) return std::nullopt;
        for (auto it = hidden->begin(); it != hidden->end(); ++it) {
            auto original = parse_original(*it);
            if (!original) return std::nullopt;
            record.hidden[it.key()] = std::move(*original);
        }
    }
    return record;
}

std::string banner_record_text(const BannerRecord& record) {
    core::Json out = core::Json::object();
    out["known"] = core::Json::object();
    for (const auto& [id, name] : record.known) out["known"][id] = name;
    out["hidden"] = core::Json::object();
    for (const auto& [id, o] : record.hidden) {
        core::Json j = core::Json::object();
        j["showBanner"] = o.show_banner ? core::Json(*o.show_banner) : core::Json(nullptr);
        j["soundFile"] = o.sound_file ? core::Json(*o.sound_file) : core::Json(nullptr);
        out["hidden"][id] = std::move(j);
    }
    return out.dump(2);
}

std::string banner_settings_key(std::string_view app_id) {
    std::string key(kSettingsKey);
    key += '\\';
    key += app_id;
    return key;
}

BannerStore& banner_store() {
    static BannerStore store;
    return store;
}

void apply_banner_hiding(NotifySwitches& switches, BannerStore& store, const BannerParts& parts,
                         bool notifications, const std::vector<std::string>& apps) {
    {
        std::lock_guard lock(switches.apps_mutex);
        if (switches.apps != apps) {
            switches.apps = apps;
            switches.apps_changed.exchange(true);
        }
    }
    if (!switches.applied.exchange(true)) switches.apps_changed.exchange(true);
    switches.on.exchange(notifications);

    {
        std::lock_guard lock(store.mutex);
        if (!store.record) {
            auto text = parts.read ? parts.read(parts.file) : std::nullopt;
            auto record = text ? parse_banner_record(*text) : std::nullopt;
            store.record = record ? std::move(*record) : BannerRecord{};
            // Put back once per process: an application whose values could not
            // be written stays listed for the next start.
            BannerRecord& r = *store.record;
            bool restored = false;
            for (auto it = r.hidden.begin(); it != r.hidden.end();) {
                const std::string name = app_name(r, it->first);
                if (auto done =
                        put_back(parts.registry, banner_settings_key(it->first), it->second);
                    !done) {
                    parts.log("banners: could not restore " + name + " (" + done.error() + ")");
                    ++it;
                    continue;
                }
                parts.log("banners: restored for " + name);
                it = r.hidden.erase(it);
                restored = true;
            }
            if (restored && parts.write) (void)parts.write(parts.file, banner_record_text(r));
        }
    }

    if (notifications && !switches.started.exchange(true) && parts.start_listener)
        parts.start_listener();
}

}  // namespace tovel::messaging
