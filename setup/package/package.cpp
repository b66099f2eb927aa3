#include "package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

namespace tovel::package {

namespace fs = std::filesystem;

namespace {

std::string os_error(std::string_view what, int code) {
    return std::string(what) + ": " + std::strerror(code) + " (os error " + std::to_string(code) +
           ")";
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
std::uint64_t get_le(std::string_view bytes, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

struct Sha {
    Sha() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
    ~Sha() { EVP_MD_CTX_free(ctx); }
    void add(const void* data, std::size_t n) { EVP_DigestUpdate(ctx, data, n); }
    std::array<unsigned char, 32> done() {
        std::array<unsigned char, 32> out{};
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx, out.data(), &n);
        return out;
    }
    EVP_MD_CTX* ctx;
};

struct ArchiveCloser {
    void operator()(archive* a) const { archive_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

std::string archive_text(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown archive error";
}

bool write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

fs::path temp_beside(const fs::path& target) {
    return fs::path(target.string() + ".tovel-new-" + std::to_string(::getpid()));
}

// An open temporary file beside a target, removed unless kept.
class TempFile {
  public:
    static std::expected<TempFile, std::string> create(const fs::path& target, unsigned mode) {
        const fs::path temp = temp_beside(target);
        const int fd =
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return std::unexpected(os_error("cannot create " + temp.string(), errno));
        // The mode asked for, whatever the umask says.
        if (::fchmod(fd, mode & 07777) != 0) {
            const int e = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return std::unexpected(os_error("cannot set the mode of " + temp.string(), e));
        }
        return TempFile(temp, fd);
    }
    TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {
        o.path_.clear();
    }
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }
    // Flushes and closes; the file then stays.
    std::expected<fs::path, std::string> keep() {
        const bool synced = ::fsync(fd_) == 0;
        const int e = errno;
        const bool closed = ::close(std::exchange(fd_, -1)) == 0;
        if (!synced || !closed)
            return std::unexpected(os_error("cannot write " + path_.string(), synced ? errno : e));
        return std::exchange(path_, fs::path());
    }

  private:
    TempFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    fs::path path_;
    int fd_ = -1;
};

}  // namespace

std::string encode_trailer(const Trailer& t) {
    std::string out(kTrailerMagic);
    put_u32(out, static_cast<std::uint32_t>(t.kind));
    put_u32(out, 0);
    put_u64(out, t.offset);
    put_u64(out, t.size);
    out.append(reinterpret_cast<const char*>(t.sha256.data()), t.sha256.size());
    return out;
}

std::optional<Trailer> decode_trailer(std::string_view bytes) {
    if (bytes.size() != kTrailerSize || !bytes.starts_with(kTrailerMagic)) return std::nullopt;
    Trailer t;
    const auto kind = static_cast<std::uint32_t>(get_le(bytes, 8, 4));
    if (kind != static_cast<std::uint32_t>(Kind::installer) &&
        kind != static_cast<std::uint32_t>(Kind::uninstaller))
        return std::nullopt;
    t.kind = static_cast<Kind>(kind);
    t.offset = get_le(bytes, 16, 8);
    t.size = get_le(bytes, 24, 8);
    std::memcpy(t.sha256.data(), bytes.data() + 32, 32);
    return t;
}

std::array<unsigned char, 32> sha256(std::string_view bytes) {
    Sha sha;
    sha.add(bytes.data(), bytes.size());
    return sha.done();
}

std::expected<Image, std::string> Image::open(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error("cannot open " + file.string(), errno));
    struct ::stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return std::unexpected(os_error("cannot read " + file.string(), e));
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size < kTrailerSize) {
        ::close(fd);
        return std::unexpected("the package is damaged: it has no trailer");
    }
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    const int e = errno;
    ::close(fd);
    if (data == MAP_FAILED) return std::unexpected(os_error("cannot read " + file.string(), e));
    const std::string_view all(static_cast<const char*>(data), size);
    auto trailer = decode_trailer(all.substr(size - kTrailerSize));
    std::string error;
    if (!trailer) {
        error = "the package is damaged: it has no trailer";
    } else if (trailer->offset > size - kTrailerSize ||
               trailer->size != size - kTrailerSize - trailer->offset) {
        error = "the package is damaged: its payload is not where its trailer says";
    } else if (sha256(all.substr(trailer->offset, trailer->size)) != trailer->sha256) {
        error = "the package is damaged: its payload does not match its SHA-256";
    }
    if (!error.empty()) {
        ::munmap(data, size);
        return std::unexpected(error);
    }
    return Image(data, size, *trailer);
}

Image::Image(Image&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      trailer_(o.trailer_) {}

Image& Image::operator=(Image&& o) noexcept {
    if (this != &o) {
        if (data_) ::munmap(data_, size_);
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        trailer_ = o.trailer_;
    }
    return *this;
}

Image::~Image() {
    if (data_) ::munmap(data_, size_);
}

std::string_view Image::program() const {
    return std::string_view(static_cast<const char*>(data_),
                            static_cast<std::size_t>(trailer_.offset));
}

std::string_view Image::payload() const {
    return std::string_view(static_cast<const char*>(data_), size_)
        .substr(trailer_.offset, trailer_.size);
}

std::string uninstaller_bytes(std::string_view program) {
    Trailer t;
    t.kind = Kind::uninstaller;
    t.offset = program.size();
    t.size = 0;
    t.sha256 = sha256({});
    std::string out(program);
    out += encode_trailer(t);
    return out;
}

// --- building ----------------------------------------------------------------------------

namespace {

struct Sink {
    int fd;
    Sha sha;
    std::uint64_t written = 0;
    bool failed = false;
};

la_ssize_t sink_write(archive*, void* data, const void* buffer, size_t length) {
    auto* sink = static_cast<Sink*>(data);
    if (!write_all(sink->fd, static_cast<const char*>(buffer), length)) {
        sink->failed = true;
        return -1;
    }
    sink->sha.add(buffer, length);
    sink->written += length;
    return static_cast<la_ssize_t>(length);
}

std::expected<std::string, std::string> read_whole(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error("cannot open " + p.string(), errno));
    std::string out;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return std::unexpected(os_error("cannot read " + p.string(), e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::expected<void, std::string> add_entry(archive* a, std::string_view name,
                                           std::string_view bytes, unsigned mode,
                                           std::int64_t mtime) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_pathname(entry.get(), std::string(name).c_str());
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), mode);
    archive_entry_set_mtime(entry.get(), mtime, 0);
    if (archive_write_header(a, entry.get()) != ARCHIVE_OK) return std::unexpected(archive_text(a));
    if (!bytes.empty() &&
        archive_write_data(a, bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size()))
        return std::unexpected(archive_text(a));
    return {};
}

}  // namespace

std::expected<void, std::string> build_package(const BuildOptions& options, const fs::path& out) {
    auto program = read_whole(options.program);
    if (!program) return std::unexpected(program.error());
    auto temp = TempFile::create(out, 0755);
    if (!temp) return std::unexpected(temp.error());
    if (!write_all(temp->fd(), program->data(), program->size()))
        return std::unexpected(os_error("cannot write " + temp->path().string(), errno));

    Sink sink{temp->fd(), {}, 0, false};
    ArchivePtr a(archive_write_new());
    if (!a) return std::unexpected(std::string("cannot start the payload"));
    if (archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
        archive_write_add_filter_xz(a.get()) != ARCHIVE_OK ||
        archive_write_set_filter_option(a.get(), "xz", "compression-level",
                                        std::to_string(options.xz_level).c_str()) != ARCHIVE_OK ||
        archive_write_set_filter_option(a.get(), "xz", "threads",
                                        std::to_string(options.xz_threads).c_str()) != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK)
        return std::unexpected(archive_text(a.get()));
    if (archive_write_open2(a.get(), &sink, nullptr, sink_write, nullptr, nullptr) != ARCHIVE_OK)
        return std::unexpected(archive_text(a.get()));

    const std::string manifest = nlohmann::ordered_json{{"version", options.version}}.dump();
    if (auto added = add_entry(a.get(), kManifestName, manifest, 0644, 0); !added) return added;
    for (const auto& file : options.files) {
        auto bytes = read_whole(file.source);
        if (!bytes) return std::unexpected(bytes.error());
        struct ::stat st {};
        if (::stat(file.source.c_str(), &st) != 0)
            return std::unexpected(os_error("cannot read " + file.source.string(), errno));
        if (auto added = add_entry(a.get(), file.name, *bytes, st.st_mode & 0777, st.st_mtime);
            !added)
            return added;
    }
    if (archive_write_close(a.get()) != ARCHIVE_OK || sink.failed)
        return std::unexpected(sink.failed
                                   ? os_error("cannot write " + temp->path().string(), errno)
                                   : archive_text(a.get()));

    Trailer trailer;
    trailer.kind = Kind::installer;
    trailer.offset = program->size();
    trailer.size = sink.written;
    trailer.sha256 = sink.sha.done();
    const std::string tail = encode_trailer(trailer);
    if (!write_all(temp->fd(), tail.data(), tail.size()))
        return std::unexpected(os_error("cannot write " + temp->path().string(), errno));
    auto kept = temp->keep();
    if (!kept) return std::unexpected(kept.error());
    std::error_code ec;
    fs::rename(*kept, out, ec);
    if (ec) {
        fs::remove(*kept, ec);
        return std::unexpected("cannot write " + out.string() + ": " + ec.message());
    }
    return {};
}

// --- reading -----------------------------------------------------------------------------

std::expected<Unpacked, std::string> unpack(std::string_view payload, const Placement& place) {
    ArchivePtr a(archive_read_new());
    if (!a) return std::unexpected(std::string("cannot read the payload"));
    archive_read_support_filter_xz(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), payload.data(), payload.size()) != ARCHIVE_OK)
        return std::unexpected("the payload cannot be read: " + archive_text(a.get()));

    Unpacked out;
    std::vector<Staged> staged;
    auto fail = [&](std::string text) -> std::expected<Unpacked, std::string> {
        discard(staged);
        return std::unexpected(std::move(text));
    };
    archive_entry* entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return fail("the payload cannot be read: " + archive_text(a.get()));
        const char* raw_name = archive_entry_pathname(entry);
        const std::string name = raw_name ? raw_name : "";
        if (archive_entry_filetype(entry) != AE_IFREG)
            return fail("the payload holds an unknown entry: " + name);
        if (name == kManifestName) {
            char buf[4096];
            for (la_ssize_t n; (n = archive_read_data(a.get(), buf, sizeof buf)) != 0;) {
                if (n < 0) return fail("the payload cannot be read: " + archive_text(a.get()));
                out.manifest.append(buf, static_cast<std::size_t>(n));
            }
            continue;
        }
        auto target = place(name);
        if (!target) return fail("the payload holds an unknown file: " + name);
        std::error_code ec;
        fs::create_directories(target->parent_path(), ec);
        if (ec)
            return fail("cannot create " + target->parent_path().string() + ": " + ec.message());
        auto temp = TempFile::create(*target, archive_entry_perm(entry));
        if (!temp) return fail(temp.error());
        const void* block = nullptr;
        size_t length = 0;
        la_int64_t at = 0;
        for (;;) {
            const int d = archive_read_data_block(a.get(), &block, &length, &at);
            if (d == ARCHIVE_EOF) break;
            if (d != ARCHIVE_OK)
                return fail("the payload cannot be read: " + archive_text(a.get()));
            if (::lseek(temp->fd(), static_cast<off_t>(at), SEEK_SET) < 0 ||
                !write_all(temp->fd(), static_cast<const char*>(block), length))
                return fail(os_error("cannot write " + temp->path().string(), errno));
        }
        // A sparse tail leaves the file short of its size.
        if (::ftruncate(temp->fd(), static_cast<off_t>(archive_entry_size(entry))) != 0)
            return fail(os_error("cannot write " + temp->path().string(), errno));
        auto kept = temp->keep();
        if (!kept) return fail(kept.error());
        staged.push_back({*kept, *target});
    }
    out.files = std::move(staged);
    return out;
}

std::expected<void, std::string> commit(const std::vector<Staged>& files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (::rename(files[i].temp.c_str(), files[i].target.c_str()) != 0) {
            const int e = errno;
            discard(
                std::vector<Staged>(files.begin() + static_cast<std::ptrdiff_t>(i), files.end()));
            return std::unexpected(os_error("cannot replace " + files[i].target.string(), e));
        }
    }
    return {};
}

void discard(const std::vector<Staged>& files) {
    for (const auto& f : files) ::unlink(f.temp.c_str());
}

std::expected<void, std::string> write_file(const fs::path& target, std::string_view bytes,
                                            unsigned mode) {
    auto temp = TempFile::create(target, mode);
    if (!temp) return std::unexpected(temp.error());
    if (!write_all(temp->fd(), bytes.data(), bytes.size()))
        return std::unexpected(os_error("cannot write " + temp->path().string(), errno));
    auto kept = temp->keep();
    if (!kept) return std::unexpected(kept.error());
    return commit({{*kept, target}});
}

}  // namespace tovel::package
