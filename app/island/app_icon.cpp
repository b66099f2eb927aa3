#include "island/app_icon.h"

#include <png.h>

#include <algorithm>
#include <asio/post.hpp>
#include <cwctype>
#include <exception>

#include "core/base64.h"
#include "core/dispatch.h"
#include "core/runtime.h"
#include "core/utf8.h"

namespace tovel::island {

namespace {

constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";


std::string lower_case(std::string_view text) {
    std::string out;
    for (char32_t c : core::decode_valid_utf8(text)) core::append_utf8(out, core::lower_char(c));
    return out;
}

std::u32string trimmed_lower(std::string_view text) {
    std::u32string s = core::decode_valid_utf8(text);
    const auto first = std::find_if_not(s.begin(), s.end(), core::is_white_space);
    const auto last = std::find_if_not(s.rbegin(), s.rend(), core::is_white_space).base();
    std::u32string out;
    for (auto it = first; it < last; ++it) out.push_back(core::lower_char(*it));
    return out;
}

bool name_matches(const std::u32string& display, const std::u32string& wanted) {
    if (wanted.empty()) return false;
    if (display == wanted) return true;
    return display.size() > wanted.size() && display.starts_with(wanted) &&
           display[wanted.size()] == U' ';
}

std::optional<platform::InstalledApp> find_app(platform::AppIcons& apps, std::string_view id,
                                               std::string_view name) {
    if (!id.empty() && is_valid_app_id(id))
        if (auto app = apps.find(id)) return app;
    auto listed = apps.apps();
    if (!listed) return std::nullopt;
    const std::u32string wanted = trimmed_lower(name);
    for (auto& app : *listed)
        if (app.name && name_matches(trimmed_lower(*app.name), wanted)) return std::move(app);
    return std::nullopt;
}

std::optional<std::string> render(platform::AppIcons& apps, std::string_view id,
                                  std::string_view name) {
    auto app = find_app(apps, id, name);
    if (!app) return std::nullopt;
    auto bitmap = apps.icon(*app, kAppIconSize);
    if (!bitmap) return std::nullopt;
    const int w = bitmap->width, h = std::abs(bitmap->height);
    if (w < 1 || w > kMaxAppIconSide || h < 1 || h > kMaxAppIconSide) return std::nullopt;
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    if (bitmap->bgra.size() < bytes) return std::nullopt;
    std::span<const std::uint8_t> pixels(bitmap->bgra.data(), bytes);
    bool has_alpha = false;
    for (size_t i = 3; i < bytes && !has_alpha; i += 4) has_alpha = pixels[i] != 0;
    auto png = encode_png(w, h, bgra_to_rgba(pixels, has_alpha));
    if (!png) return std::nullopt;
    return std::string(kDataUrlPrefix) + core::encode_base64(*png);
}

}  // namespace

bool is_valid_app_id(std::string_view id) {
    if (id.empty() || id.size() > 199 || id.front() == '.' || id.front() == '-') return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '!' || c == '-' || c == '.' || c == '_';
    });
}

std::vector<std::uint8_t> bgra_to_rgba(std::span<const std::uint8_t> bgra, bool has_alpha) {
    std::vector<std::uint8_t> out(bgra.size() / 4 * 4);
    for (size_t i = 0; i + 3 < bgra.size(); i += 4) {
        const unsigned b = bgra[i], g = bgra[i + 1], r = bgra[i + 2], a = bgra[i + 3];
        auto undo = [a](unsigned c) {
            return static_cast<std::uint8_t>(std::min(255u, (c * 255 + a / 2) / a));
        };
        if (!has_alpha) {
            out[i] = static_cast<std::uint8_t>(r), out[i + 1] = static_cast<std::uint8_t>(g);
            out[i + 2] = static_cast<std::uint8_t>(b), out[i + 3] = 255;
        } else if (a > 0 && a < 255) {
            out[i] = undo(r), out[i + 1] = undo(g), out[i + 2] = undo(b),
            out[i + 3] = static_cast<std::uint8_t>(a);
        } else {
            out[i] = static_cast<std::uint8_t>(r), out[i + 1] = static_cast<std::uint8_t>(g);
            out[i + 2] = static_cast<std::uint8_t>(b), out[i + 3] = static_cast<std::uint8_t>(a);
        }
    }
    return out;
}

std::optional<std::string> encode_png(int width, int height, std::span<const std::uint8_t> rgba) {
    if (width < 1 || height < 1 ||
        rgba.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        return std::nullopt;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    std::string out;
    std::vector<png_const_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] =
            rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    // libpng reports its errors by longjmp; nothing with a destructor is made between here and the
    // end.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return std::nullopt;
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            static_cast<std::string*>(png_get_io_ptr(p))
                ->append(reinterpret_cast<const char*>(data), length);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::optional<std::optional<std::string>> AppIconCache::find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = answers_.find(key);
    if (it == answers_.end()) return std::nullopt;
    return it->second;
}

void AppIconCache::insert(const std::string& key, std::optional<std::string> answer) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(key, std::move(answer));
}

std::string AppIconCache::key(std::string_view id, std::string_view name) {
    return std::string(id) + "|" + lower_case(name);
}

std::optional<std::string> app_icon_data_url(platform::AppIcons& apps, AppIconCache& cache,
                                             std::string_view id, std::string_view name) {
    const std::string key = AppIconCache::key(id, name);
    if (auto hit = cache.find(key)) return *hit;
    auto answer = render(apps, id, name);
    cache.insert(key, answer);
    return answer;
}

std::vector<core::CommandSpec> app_icon_command_rows(platform::AppIcons& apps, AppIconCache& cache,
                                                     core::Runtime& runtime) {
    return {
        {"app_icon", core::Runs::task,
         [&apps, &cache, &runtime](const core::Invocation& inv, core::Responder respond) {
             auto name = core::arg<std::string>(inv, "name");
             if (!name) return respond(std::unexpected(name.error()));
             asio::post(runtime.blocking(),
                        [&apps, &cache, name = std::move(*name), respond = std::move(respond)] {
                            try {
                                auto url = app_icon_data_url(apps, cache, "", name);
                                respond(url ? core::Json(*url) : core::Json());
                            } catch (const std::exception& e) {
                                respond(std::unexpected(std::string(e.what())));
                            }
                        });
         }},
    };
}

}  // namespace tovel::island
