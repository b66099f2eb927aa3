// The registry stand-in: one JSON object of key paths, each an object of
// values {"type": "REG_DWORD" | "REG_SZ", "data": ...}. Read afresh for every
// call, so two programs of the user (the desktop program and its setup
// program) see each other's changes.
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/registry.h"

namespace tovel::platform {

namespace {

using Json = nlohmann::ordered_json;

bool same_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (low(a[i]) != low(b[i])) return false;
    }
    return true;
}

// The member of that name ignoring ASCII case, or the end.
Json::iterator find_member(Json& object, std::string_view name) {
    for (auto it = object.begin(); it != object.end(); ++it)
        if (same_ascii(it.key(), name)) return it;
    return object.end();
}

class FileRegistry : public Registry {
  public:
    FileRegistry(std::filesystem::path file, FileWriter write)
        : file_(std::move(file)), write_(std::move(write)) {}

    std::expected<void, std::string> set_dword(std::string_view key, std::string_view name,
                                               std::uint32_t data) override {
        return change(key, name, Json{{"type", "REG_DWORD"}, {"data", data}});
    }
    std::expected<void, std::string> set_string(std::string_view key, std::string_view name,
                                                std::string_view data) override {
        return change(key, name, Json{{"type", "REG_SZ"}, {"data", std::string(data)}});
    }
    std::expected<void, std::string> delete_value(std::string_view key,
                                                  std::string_view name) override {
        return change(key, name, std::nullopt);
    }
    std::expected<void, std::string> delete_key(std::string_view key) override {
        std::lock_guard lock(mutex_);
        auto root = load();
        if (!root) return std::unexpected(root.error());
        auto k = find_member(*root, key);
        if (k == root->end()) return {};
        root->erase(k);
        return save(*root);
    }

    std::optional<RegistryValue> value(std::string_view key, std::string_view name) override {
        std::lock_guard lock(mutex_);
        auto root = load();
        if (!root) return std::nullopt;
        auto k = find_member(*root, key);
        if (k == root->end() || !k->is_object()) return std::nullopt;
        auto v = find_member(*k, name);
        if (v == k->end() || !v->is_object()) return std::nullopt;
        const Json& data = (*v)["data"];
        if ((*v)["type"] == "REG_DWORD" && data.is_number_unsigned() &&
            data.get<std::uint64_t>() <= 0xFFFFFFFFu)
            return RegistryValue(static_cast<std::uint32_t>(data.get<std::uint64_t>()));
        if ((*v)["type"] == "REG_SZ" && data.is_string())
            return RegistryValue(data.get<std::string>());
        return std::nullopt;
    }

  private:
    // The whole file; an empty object when there is none.
    std::expected<Json, std::string> load() {
        std::error_code ec;
        if (!std::filesystem::exists(file_, ec)) return Json::object();
        std::ifstream in(file_, std::ios::binary);
        if (!in) return std::unexpected("the registry file cannot be read: " + file_.string());
        std::stringstream text;
        text << in.rdbuf();
        Json root = Json::parse(text.str(), nullptr, false);
        if (root.is_discarded() || !root.is_object())
            return std::unexpected("the registry file is damaged: " + file_.string());
        return root;
    }

    std::expected<void, std::string> change(std::string_view key, std::string_view name,
                                            std::optional<Json> data) {
        std::lock_guard lock(mutex_);
        auto root = load();
        if (!root) return std::unexpected(root.error());
        auto k = find_member(*root, key);
        if (!data) {
            if (k == root->end() || !k->is_object()) return {};
            auto v = find_member(*k, name);
            if (v == k->end()) return {};
            k->erase(v);
        } else {
            if (k == root->end()) {
                (*root)[std::string(key)] = Json::object();
                k = find_member(*root, key);
            }
            if (!k->is_object()) *k = Json::object();
            auto v = find_member(*k, name);
            if (v == k->end())
                (*k)[std::string(name)] = std::move(*data);
            else
                *v = std::move(*data);
        }
        return save(*root);
    }

    std::expected<void, std::string> save(const Json& root) {
        if (auto ec = write_(file_, root.dump(2) + "\n"))
            return std::unexpected("the registry file cannot be written: " + ec.message());
        return {};
    }

    std::filesystem::path file_;
    FileWriter write_;
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Registry> file_registry(std::filesystem::path file, FileWriter write) {
    return std::make_unique<FileRegistry>(std::move(file), std::move(write));
}

}  // namespace tovel::platform
