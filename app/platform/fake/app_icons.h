#pragma once
// Applications and icons that tests script, counting what is asked of them.
#include <algorithm>
#include <map>
#include <mutex>

#include "platform/app_icons.h"

namespace tovel::platform::fake {

class FakeAppIcons : public AppIcons {
  public:
    struct Calls {
        int find = 0;
        int apps = 0;
        int icon = 0;
    };

    // Listed in this order; `findable` also answers find() by its id.
    void add(InstalledApp app, std::optional<IconBitmap> icon, bool findable = true) {
        std::lock_guard lock(mutex_);
        if (findable) findable_.push_back(app.id);
        icons_[app.id] = std::move(icon);
        apps_.push_back(std::move(app));
    }
    void fail_listing(bool fail) {
        std::lock_guard lock(mutex_);
        listing_fails_ = fail;
    }
    Calls calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::optional<InstalledApp> find(std::string_view id) override {
        std::lock_guard lock(mutex_);
        ++calls_.find;
        for (const auto& app : apps_)
            if (app.id == id &&
                std::find(findable_.begin(), findable_.end(), app.id) != findable_.end())
                return app;
        return std::nullopt;
    }
    std::optional<std::vector<InstalledApp>> apps() override {
        std::lock_guard lock(mutex_);
        ++calls_.apps;
        if (listing_fails_) return std::nullopt;
        return apps_;
    }
    std::optional<IconBitmap> icon(const InstalledApp& app, int) override {
        std::lock_guard lock(mutex_);
        ++calls_.icon;
        auto it = icons_.find(app.id);
        return it == icons_.end() ? std::nullopt : it->second;
    }

    // A width × height bitmap of one premultiplied BGRA pixel value.
    static IconBitmap filled(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r,
                             std::uint8_t a) {
        IconBitmap bitmap{width, height, {}};
        for (int i = 0; i < width * height; ++i)
            bitmap.bgra.insert(bitmap.bgra.end(), {b, g, r, a});
        return bitmap;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<InstalledApp> apps_;
    std::vector<std::string> findable_;
    std::map<std::string, std::optional<IconBitmap>> icons_;
    bool listing_fails_ = false;
    Calls calls_;
};

}  // namespace tovel::platform::fake
