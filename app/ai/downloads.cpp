// Downloads of the server's archive and the model files, their checks, the
// server's unpacking, and the removals.
#include "ai/downloads.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <cerrno>
#include <exception>
#include <vector>

#include "ai/blocking.h"
#include "ai/status.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "settings/store.h"

namespace tovel::local_ai {

namespace {

namespace files = platform::files;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kCameOutWrong = "The download came out wrong. Try again.";
constexpr std::string_view kDidntStart =
    "The download didn't start. Check the internet and try again.";
constexpr std::string_view kStopped =
    "The download stopped. It goes on from where it was when you try again.";
constexpr std::string_view kNoRoom = "There isn't room on the disk for Tovel's AI.";
constexpr std::string_view kNeedsMemory = "Tovel's AI needs a PC with 8 GB of memory or more.";
constexpr std::string_view kModelMemory = "This PC doesn't have the memory this model needs.";
constexpr std::string_view kAnother = "Another download is under way. Wait for it to end.";
constexpr std::string_view kCannotDownload =
    "This build of Tovel can't download its AI. To use it, put llama-server in {llama} and the "
    "model files in {models}.";
// Not shown: a cancelled task records no error.
constexpr std::string_view kCancelled = "cancelled";

constexpr std::chrono::seconds kConnectLimit{20};
// The client's own idle limit stays behind the stall limit: it only ends a
// transfer that nothing else would.
constexpr std::chrono::seconds kIdleBackstop{10};
constexpr std::uint64_t kReportEveryMs = 250;
constexpr std::size_t kHashRead = 1 << 20;
// Unpacking takes a second; past this the program is ended and the archive
// counts as broken.
constexpr std::chrono::minutes kUnpackBound{5};
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
// A model needs this share of its memory figure.
constexpr double kMemoryShare = 0.93;

using Done = std::expected<void, std::string>;

std::string errno_text(int err) {
    return files::os_error_text(std::error_code(err, std::system_category()));
}

bool lower_hex_digest(std::string_view digest) {
    if (digest.size() != 64) return false;
    for (char c : digest)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<std::uint64_t> regular_size(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

// What the server's archive still lacks.
std::uint64_t archive_remaining() {
    const std::uint64_t size = server_archive().size;
    const std::uint64_t part = regular_size(part_path(archive_path())).value_or(0);
    return part > size ? 0 : size - part;
}

void remove_tree(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace

std::expected<std::string, std::string> hash_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(errno));
    struct Closer {
        int fd;
        EVP_MD_CTX* ctx;
        ~Closer() {
            ::close(fd);
            EVP_MD_CTX_free(ctx);
        }
    } closer{fd, EVP_MD_CTX_new()};
    if (!closer.ctx || EVP_DigestInit_ex(closer.ctx, EVP_sha256(), nullptr) != 1)
        return std::unexpected(std::string("api: SHA-256 is not available"));
    std::vector<unsigned char> buffer(kHashRead);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        if (n == 0) break;
        EVP_DigestUpdate(closer.ctx, buffer.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(closer.ctx, digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    return out;
}

// Leaves only folders, plain files without set-id or sticky bits, and links
// that stay inside `dir`: devices, pipes and links out of it are removed.
void keep_plain_entries(const fs::path& dir) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(dir, ec);
    if (ec) return;
    std::vector<fs::path> drop;
    std::size_t seen = 0;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
         !ec && it != end && seen < 100'000; it.increment(ec), ++seen) {
        std::error_code e;
        const fs::file_status st = it->symlink_status(e);
        if (e) continue;
        if (fs::is_symlink(st)) {
            const fs::path to = fs::weakly_canonical(it->path(), e);
            const auto rel = to.lexically_relative(root);
            if (e || rel.empty() || *rel.begin() == "..") drop.push_back(it->path());
        } else if (fs::is_regular_file(st) || fs::is_directory(st)) {
            const fs::perms special = fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit;
            if ((st.permissions() & special) != fs::perms::none)
                fs::permissions(it->path(), special, fs::perm_options::remove | fs::perm_options::nofollow, e);
        } else {
            drop.push_back(it->path());
        }
    }
    for (const auto& p : drop) {
        std::error_code e;
        fs::remove(p, e);
    }
}

std::expected<void, std::string> unpack_server_archive(const fs::path& tar,
                                                       const fs::path& archive) {
    const fs::path dir = llama_new_dir();
    remove_tree(dir);
    if (auto ec = files::create_dirs(dir)) return std::unexpected(files::os_error_text(ec));
    // No -P: the program's safe defaults are what keep the archive inside.
    platform::process::Spec spec;
    spec.program = tar;
    // Owners and special permissions are the archive's word only; as root
    // tar would take both.
    spec.args = {"--no-same-owner", "--no-same-permissions", "-xf", archive.string(), "-C", dir.string()};
    const auto unpacked = platform::process::run_captured(spec, kUnpackBound);
    if (unpacked && unpacked->exit_code == 0) keep_plain_entries(dir);
    std::error_code ec;
    const fs::path program = dir / server_program_path().filename();
    const fs::file_status st = fs::symlink_status(program, ec);
    const bool runnable = !ec && fs::is_regular_file(st) &&
                          (st.permissions() & fs::perms::owner_exec) != fs::perms::none;
    if (!unpacked || unpacked->exit_code != 0 || !runnable) {
        remove_tree(dir);
        return std::unexpected(core::tr(kCameOutWrong));
    }
    if (auto e = files::write_flushed(dir / version_marker_path().filename(), kServerBuild,
                                      std::nullopt))
        return std::unexpected(files::os_error_text(e));
    return {};
}

std::expected<void, std::string> install_unpacked_server() {
    remove_tree(llama_dir());
    if (auto ec = files::rename_replace(llama_new_dir(), llama_dir()))
        return std::unexpected(files::os_error_text(ec));
    return {};
}

std::expected<void, std::string> install_server_archive(const fs::path& tar,
                                                        const fs::path& archive) {
    if (auto unpacked = unpack_server_archive(tar, archive); !unpacked) return unpacked;
    return install_unpacked_server();
}

// Downloads

std::shared_ptr<Downloads> Downloads::create(Parts parts) {
    std::shared_ptr<Downloads> d(new Downloads(std::move(parts)));
    d->ai_->set_status_listener([weak = std::weak_ptr<Downloads>(d)] {
        if (auto self = weak.lock()) self->emit_ai_status();
    });
    return d;
}

Downloads::Downloads(Parts parts)
    : ai_(std::move(parts.ai)),
      network_(parts.network),
      tar_(std::move(parts.tar)),
      stall_limit_(parts.stall_limit),
      hash_(std::move(parts.hash)),
      clock_(std::move(parts.clock)) {}

DownloadProgress Downloads::progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

std::optional<std::string> Downloads::downloading_model_id() const {
    std::lock_guard lock(mutex_);
    return model_id_;
}

void Downloads::emit_ai_status() {
    (void)ai_->host().emit("ai-status", to_json(build_ai_status(*this)));
}

void Downloads::set_phase(std::string phase) {
    std::lock_guard lock(mutex_);
    progress_.phase = std::move(phase);
}

void Downloads::begin(std::uint64_t total) {
    {
        std::lock_guard lock(mutex_);
        progress_ = DownloadProgress{std::nullopt, "download", 0, total};
    }
    emit_ai_status();
}

std::optional<std::string> cannot_download(const CatalogueModel& row) {
    bool checkable = llama_server_ready() || lower_hex_digest(server_archive().sha256);
    for (const auto& [name, file] : {std::pair{&row.model_file, &row.model_download},
                                     std::pair{&row.projector_file, &row.projector_download}})
        if (regular_size(model_path(*name)) != file->size && !lower_hex_digest(file->sha256))
            checkable = false;
    if (checkable) return std::nullopt;
    const std::string llama = llama_dir().string(), models = models_dir().string();
    return core::tr(kCannotDownload, {{"llama", llama}, {"models", models}});
}

std::expected<void, std::string> Downloads::download() {
    const std::uint64_t memory = ai_->total_memory();
    if (memory != 0 && memory < kEnoughMemory) return std::unexpected(core::tr(kNeedsMemory));
    // Nothing it fetched could be checked, so nothing would be kept.
    if (auto why = cannot_download(default_model())) return std::unexpected(std::move(*why));
    if (downloading_.exchange(true)) return {};
    cancel_ = false;
    begin(default_setup_bytes());
    asio::co_spawn(ai_->runtime().executor(), run(default_model(), false), asio::detached);
    return {};
}

std::expected<void, std::string> Downloads::download_model(std::string_view id) {
    const CatalogueModel* row = find_catalogue_model(id);
    if (!row) return std::unexpected("unknown model " + std::string(id));
    const std::uint64_t memory = ai_->total_memory();
    if (memory != 0 && row->ram_gb * kMemoryShare > static_cast<double>(memory) / kGiB)
        return std::unexpected(core::tr(kModelMemory));
    if (auto why = cannot_download(*row)) return std::unexpected(std::move(*why));
    if (downloading_.exchange(true)) return std::unexpected(core::tr(kAnother));
    cancel_ = false;
    {
        std::lock_guard lock(mutex_);
        model_id_ = row->id;
    }
    std::uint64_t bytes = llama_server_ready() ? 0 : archive_remaining();
    bytes += remaining_bytes(row->model_download.size, model_path(row->model_file));
    bytes += remaining_bytes(row->projector_download.size, model_path(row->projector_file));
    begin(bytes);
    asio::co_spawn(ai_->runtime().executor(), run(*row, true), asio::detached);
    return {};
}

asio::awaitable<void> Downloads::run(const CatalogueModel& row, bool model_task) {
    std::shared_ptr<Downloads> self = shared_from_this();  // for the task's whole life
    Done result;
    try {
        result = co_await fetch(row);
    } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
    }
    const std::string who = model_task ? "local ai: " + row.id + " " : std::string("local ai: ");
    if (result) core::write_log(who + "downloaded and checked");
    std::optional<std::string> error;
    if (!result && !cancel_) {
        core::write_log(who + "download stopped: " + result.error());
        error = result.error();
    }
    {
        std::lock_guard lock(mutex_);
        progress_.phase.clear();
        progress_.error = std::move(error);
        if (model_task) model_id_.reset();
    }
    downloading_ = false;
    emit_ai_status();
}

asio::awaitable<Done> Downloads::fetch(const CatalogueModel& row) {
    if (auto ec = files::create_dirs(models_dir()))
        co_return std::unexpected(files::os_error_text(ec));
    std::uint64_t counter = 0;
    if (!llama_server_ready()) {
        if (auto got = co_await download_file(server_archive(), archive_path(), counter); !got)
            co_return got;
        set_phase("extract");
        emit_ai_status();
        // A removal that came while the archive was checked keeps the server out.
        if (cancel_) co_return std::unexpected(std::string(kCancelled));
        // Plain captures only: GCC 12 destroys an owning capture of a co_await temporary twice.
        auto unpacked = co_await on_blocking(ai_->runtime().blocking(), [this] {
            return unpack_server_archive(tar_, archive_path());
        });
        if (!unpacked) co_return unpacked;
        {
            std::lock_guard lock(finish_mutex_);
            if (cancel_) co_return std::unexpected(std::string(kCancelled));
            if (auto put = install_unpacked_server(); !put) co_return put;
        }
        (void)files::remove(archive_path());
        set_phase("download");
    }
    for (const auto& [name, file] : {std::pair{&row.model_file, &row.model_download},
                                     std::pair{&row.projector_file, &row.projector_download}}) {
        const fs::path target = model_path(*name);
        if (regular_size(target) == file->size) continue;
        if (auto got = co_await download_file(*file, target, counter); !got) co_return got;
    }
    co_return Done();
}

asio::awaitable<Done> Downloads::download_file(const DownloadFile& file, fs::path target,
                                               std::uint64_t& counter) {
    // A file that cannot be checked is never kept.
    if (!lower_hex_digest(file.sha256)) co_return std::unexpected(core::tr(kCameOutWrong));
    const fs::path part = part_path(target);
    std::uint64_t position = 0;
    if (auto size = regular_size(part)) {
        if (*size > file.size)
            (void)files::remove(part);
        else
            position = *size;
    }

    if (position != file.size) {
        core::http::Request request = core::http::Request::get(file.url);
        request.connect_timeout = kConnectLimit;
        request.timeout = 0ms;
        request.idle_timeout =
            std::chrono::duration_cast<std::chrono::milliseconds>(stall_limit_) + kIdleBackstop;
        if (position > 0) request.header("Range", "bytes=" + std::to_string(position) + "-");
        auto answer = co_await http_.send(std::move(request));
        if (!answer) co_return std::unexpected(core::tr(kDidntStart));
        const int status = answer->status();
        if (status != 206 && (status < 200 || status > 299))
            co_return std::unexpected(core::tr(kDidntStart));
        const bool continues = status == 206;
        if (!continues) position = 0;

        auto writer = files::Writer::open(
            part, continues ? files::Writer::Mode::append : files::Writer::Mode::empty);
        if (!writer) co_return std::unexpected(files::os_error_text(writer.error()));
        {
            std::lock_guard lock(mutex_);
            progress_.done = counter + position;
        }
        std::uint64_t reported_at = clock_->now_ms();
        asio::steady_timer stall(co_await asio::this_coro::executor);
        asio::error_code stall_ended;
        for (;;) {
            if (cancel_) co_return std::unexpected(std::string(kCancelled));
            // The next piece or the stall limit, whichever comes first; the
            // loser is cancelled (a cancelled wait ends the transfer).
            stall.expires_after(stall_limit_);
            auto next = co_await (answer->next_chunk() || stall.async_wait(asio::redirect_error(
                                                              asio::use_awaitable, stall_ended)));
            if (next.index() == 1) co_return std::unexpected(core::tr(kStopped));
            auto& chunk = std::get<0>(next);
            if (!chunk) co_return std::unexpected(core::tr(kStopped));
            if (!*chunk) break;
            position += (*chunk)->size();
            // More than the file has can only come out wrong; it need not fill the disk first.
            if (position > file.size) break;
            if (writer->write(**chunk)) co_return std::unexpected(core::tr(kNoRoom));
            const std::uint64_t now = clock_->now_ms();
            if (now - reported_at >= kReportEveryMs) {
                {
                    std::lock_guard lock(mutex_);
                    progress_.done = counter + position;
                }
                emit_ai_status();
                reported_at = now;
            }
        }
        if (writer->close()) co_return std::unexpected(core::tr(kNoRoom));
    }

    if (position != file.size) {
        (void)files::remove(part);
        co_return std::unexpected(core::tr(kCameOutWrong));
    }
    // A removal during the last piece has deleted what it could; this file
    // stays out too.
    if (cancel_) co_return std::unexpected(std::string(kCancelled));
    set_phase("verify");
    emit_ai_status();
    const Hasher& hash = hash_;
    auto digest =
        co_await on_blocking(ai_->runtime().blocking(), [&hash, &part] { return hash(part); });
    if (!digest) co_return std::unexpected(digest.error());
    if (*digest != file.sha256) {
        (void)files::remove(part);
        co_return std::unexpected(core::tr(kCameOutWrong));
    }
    {
        std::lock_guard lock(finish_mutex_);
        if (cancel_) co_return std::unexpected(std::string(kCancelled));
        if (auto ec = files::rename_replace(part, target))
            co_return std::unexpected(files::os_error_text(ec));
    }
    counter += file.size;
    std::lock_guard lock(mutex_);
    progress_.done = counter;
    progress_.phase = "download";
    co_return Done();
}

void Downloads::remove_files(const CatalogueModel& row) {
    std::lock_guard lock(finish_mutex_);
    for (const fs::path& file : {model_path(row.model_file), model_path(row.projector_file)}) {
        (void)files::remove(file);
        (void)files::remove(part_path(file));
    }
}

asio::awaitable<void> Downloads::remove() {
    std::shared_ptr<Downloads> self = shared_from_this();
    cancel_ = true;
    co_await stop_local_server(*ai_);
    remove_files(default_model());
    {
        std::lock_guard lock(finish_mutex_);
        (void)files::remove(archive_path());
        (void)files::remove(part_path(archive_path()));
        remove_tree(llama_dir());
        remove_tree(cache_dir());
    }
    {
        std::lock_guard lock(mutex_);
        progress_ = DownloadProgress{};
    }
    core::write_log("local ai: removed");
    emit_ai_status();
}

asio::awaitable<Done> Downloads::remove_model(std::string id) {
    std::shared_ptr<Downloads> self = shared_from_this();
    const CatalogueModel* row = find_catalogue_model(id);
    if (!row) co_return std::unexpected("unknown model " + id);
    const std::string& fallback = default_model().id;
    if (row == &default_model()) {
        co_await remove();
    } else {
        if (downloading_model_id() == id) cancel_ = true;
        if (ai_->loaded_model_id() == id) co_await stop_local_server(*ai_);
        remove_files(*row);
        core::write_log("local ai: " + id + " removed");
        emit_ai_status();
    }
    settings::SettingsStore& store = ai_->settings();
    if (store.read([&](const settings::Settings& s) { return s.aiModel == id; })) {
        const auto change = store.change([&](settings::Settings& s) { s.aiModel = fallback; });
        (void)store.write(change);
    }
    co_return Done();
}

}  // namespace tovel::local_ai
