#pragma once
// The installer package file: the package program's own bytes, then the
// payload (one xz-compressed tar), then a fixed trailer that gives the
// payload's place and its SHA-256. The uninstaller is the same program with
// an empty payload and a trailer of its own kind.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovel::package {

enum class Kind : std::uint32_t { installer = 1, uninstaller = 2 };

inline constexpr std::size_t kTrailerSize = 64;
inline constexpr std::string_view kTrailerMagic = "TOVELPK1";

struct Trailer {
    Kind kind = Kind::installer;
    std::uint64_t offset = 0;  // where the payload starts
    std::uint64_t size = 0;    // its length in bytes
    std::array<unsigned char, 32> sha256{};
};

std::string encode_trailer(const Trailer& trailer);
// Nothing when the bytes are not a trailer of a known kind.
std::optional<Trailer> decode_trailer(std::string_view bytes);

std::array<unsigned char, 32> sha256(std::string_view bytes);

// A package file mapped into memory, its trailer and payload checked.
class Image {
  public:
    // Fails when the file cannot be read, has no trailer, or its payload is
    // not where the trailer says or does not have its SHA-256.
    static std::expected<Image, std::string> open(const std::filesystem::path& file);
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    ~Image();

    Kind kind() const { return trailer_.kind; }
    // The program itself, without payload and trailer.
    std::string_view program() const;
    std::string_view payload() const;

  private:
    Image(void* data, std::size_t size, Trailer trailer)
        : data_(data), size_(size), trailer_(trailer) {}
    void* data_ = nullptr;
    std::size_t size_ = 0;
    Trailer trailer_;
};

// The bytes of an uninstaller made of the package program's bytes.
std::string uninstaller_bytes(std::string_view program);

// --- building ----------------------------------------------------------------------------

struct PayloadFile {
    std::string name;              // its name inside the payload
    std::filesystem::path source;  // where its bytes are now
};

struct BuildOptions {
    std::filesystem::path program;  // the package program
    std::vector<PayloadFile> files;
    std::string version;
    int xz_level = 6;
    int xz_threads = 1;
};

// Writes the package to `out` (through a temporary file beside it).
std::expected<void, std::string> build_package(const BuildOptions& options,
                                               const std::filesystem::path& out);

// --- reading -----------------------------------------------------------------------------

// The payload's description: the file "package.json" inside it.
inline constexpr std::string_view kManifestName = "package.json";

struct Staged {
    std::filesystem::path temp;    // written, under a temporary name
    std::filesystem::path target;  // where it goes
};

// Where a payload file goes; nothing: the payload is not one this program knows.
using Placement = std::function<std::optional<std::filesystem::path>(std::string_view name)>;

struct Unpacked {
    std::string manifest;
    std::vector<Staged> files;
};

// Writes every payload file but the manifest beside its target under a
// temporary name, with the payload's permission bits, flushed. On failure
// nothing it wrote is left behind.
std::expected<Unpacked, std::string> unpack(std::string_view payload, const Placement& place);

// Moves the staged files onto their targets. On failure the temporary files
// not moved yet are removed.
std::expected<void, std::string> commit(const std::vector<Staged>& files);
void discard(const std::vector<Staged>& files);

// Writes `bytes` to `target` through a flushed temporary file beside it,
// with `mode` as its permission bits.
std::expected<void, std::string> write_file(const std::filesystem::path& target,
                                            std::string_view bytes, unsigned mode);

}  // namespace tovel::package
