// The clipboard on X11: the CLIPBOARD selection. A text set here is held by a
// window of a connection of its own, whose thread "tovel-clipboard" answers
// the other programs' requests (TARGETS, TIMESTAMP and the text forms, large
// texts in INCR chunks) until another program takes the selection. Reading
// asks the owner on a second connection for its TARGETS and then for a text
// form, each answer awaited at most 10 tries of 20 ms.
#include "platform/clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/x11/quiet_display.h"

namespace tovel::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTries = 10;
constexpr std::chrono::milliseconds kTryWait{20};
// A large text's chunks: an owner or a reader that stops taking them is dropped.
constexpr std::chrono::seconds kChunkBound{3};
// How long a caller waits for the thread to take a text.
constexpr std::chrono::seconds kSetBound{3};
constexpr std::size_t kMaxChunk = 256 * 1024;

enum AtomIndex {
    kClipboard,
    kTargets,
    kTimestamp,
    kMultiple,
    kIncr,
    kUtf8,
    kText,
    kTextPlainUtf8,
    kTextPlain,
    kSaveTargets,
    kPasswordHint,  // clipboard managers keep a text offered with it out of their history
    kStamp,  // the property that tells the server's time
    kReply,  // where a read's answers arrive
    kAtoms
};
constexpr const char* kAtomNames[kAtoms] = {"CLIPBOARD",
                                            "TARGETS",
                                            "TIMESTAMP",
                                            "MULTIPLE",
                                            "INCR",
                                            "UTF8_STRING",
                                            "TEXT",
                                            "text/plain;charset=utf-8",
                                            "text/plain",
                                            "SAVE_TARGETS",
                                            "x-kde-passwordManagerHint",
                                            "TOVEL_CLIPBOARD_STAMP",
                                            "TOVEL_CLIPBOARD_REPLY"};

std::string utf8_from_latin1(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Characters outside Latin-1 become "?".
std::string latin1_from_utf8(std::string_view text) {
    gsize written = 0;
    gchar* converted =
        g_convert_with_fallback(text.data(), static_cast<gssize>(text.size()), "ISO-8859-1",
                                "UTF-8", "?", nullptr, &written, nullptr);
    if (!converted) return {};
    std::string out(converted, written);
    g_free(converted);
    return out;
}

// Bytes that claim UTF-8 with their faults made U+FFFD, cut at a NUL as the
// system's clipboard text ends there.
std::string clean_utf8(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

class X11Clipboard : public Clipboard {
  public:
    X11Clipboard(Display* owner, Display* reader)
        : owner_(owner), reader_(reader), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        XInternAtoms(owner_, const_cast<char**>(kAtomNames), kAtoms, False, atoms_);
        owner_window_ = make_window(owner_);
        reader_window_ = make_window(reader_);
        const long max_request = std::max(XExtendedMaxRequestSize(owner_), XMaxRequestSize(owner_));
        chunk_ = std::min<std::size_t>(static_cast<std::size_t>(max_request) * 4 - 1024, kMaxChunk);
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "tovel-clipboard");
            serve();
        });
    }
    ~X11Clipboard() override {
        stop_ = true;
        poke();
        if (thread_.joinable()) thread_.join();
        if (wake_ >= 0) ::close(wake_);
        XDestroyWindow(reader_, reader_window_);
        x11::close_quiet_display(reader_);
        XDestroyWindow(owner_, owner_window_);
        x11::close_quiet_display(owner_);
    }

    std::expected<void, std::string> set_text(std::string_view text) override {
        return set(text, false);
    }
    std::expected<void, std::string> set_secret_text(std::string_view text) override {
        return set(text, true);
    }

    std::expected<void, std::string> set(std::string_view text, bool secret) {
        auto job = std::make_shared<SetJob>();
        job->text = std::string(text);
        job->secret = secret;
        {
            std::lock_guard lock(jobs_mutex_);
            jobs_.push_back(job);
        }
        poke();
        std::unique_lock lock(job->mutex);
        if (!job->done_cv.wait_for(lock, kSetBound, [&] { return job->done; }))
            return std::unexpected(std::string(kClipboardBusy));
        return job->result;
    }

    std::expected<ClipboardContent, std::string> read() override {
        std::lock_guard lock(read_mutex_);
        const Window owner = XGetSelectionOwner(reader_, atoms_[kClipboard]);
        if (owner == None) return ClipboardContent{};
        if (owner == owner_window_) {
            std::lock_guard held(held_mutex_);
            if (held_) return ClipboardContent{ClipboardContent::Kind::text, *held_};
        }
        auto targets = convert(atoms_[kTargets]);
        if (!targets) return std::unexpected(targets.error());
        std::vector<Atom> offered;
        if (*targets && targets->value().format == 32) {
            const auto& bytes = targets->value().bytes;
            offered.resize(bytes.size() / sizeof(long));
            for (std::size_t i = 0; i < offered.size(); ++i) {
                long item = 0;
                std::copy_n(bytes.data() + i * sizeof(long), sizeof(long),
                            reinterpret_cast<char*>(&item));
                offered[i] = static_cast<Atom>(item);
            }
        } else {
            // An owner too old for TARGETS is asked for the text forms anyway.
            offered = {atoms_[kUtf8], XA_STRING};
        }
        const Atom text_forms[] = {atoms_[kUtf8], atoms_[kTextPlainUtf8], XA_STRING, atoms_[kText],
                                   atoms_[kTextPlain]};
        bool has_data = false;
        for (Atom a : offered)
            if (a != atoms_[kTargets] && a != atoms_[kTimestamp] && a != atoms_[kMultiple] &&
                a != atoms_[kSaveTargets])
                has_data = true;
        for (Atom form : text_forms) {
            if (std::find(offered.begin(), offered.end(), form) == offered.end()) continue;
            auto answer = convert(form);
            if (!answer) return std::unexpected(answer.error());
            if (!*answer) break;  // offered but refused: no text to be had
            const Reply& r = answer->value();
            std::string_view bytes(r.bytes.data(), r.bytes.size());
            if (r.type == XA_STRING) return text_content(utf8_from_latin1(bytes));
            return text_content(clean_utf8(bytes));
        }
        if (!has_data) return ClipboardContent{};
        return ClipboardContent{ClipboardContent::Kind::other, {}};
    }

  private:
    struct SetJob {
        std::string text;
        bool secret = false;
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        std::expected<void, std::string> result;
    };
    // A large text on its way to one requestor, a chunk each time it deletes the property.
    struct Transfer {
        Window requestor = None;
        Atom property = None;
        Atom type = None;
        std::string data;
        std::size_t sent = 0;
        bool finished = false;  // the empty closing chunk is out
        Clock::time_point deadline;
    };
    struct Reply {
        Atom type = None;
        int format = 8;
        std::vector<char> bytes;
    };

    static ClipboardContent text_content(std::string text) {
        return ClipboardContent{ClipboardContent::Kind::text, std::move(text)};
    }

    Window make_window(Display* d) {
        XSetWindowAttributes a{};
        a.event_mask = PropertyChangeMask;
        const Window w = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent,
                                       InputOnly, CopyFromParent, CWEventMask, &a);
        XFlush(d);
        return w;
    }

    void poke() {
        std::uint64_t one = 1;
        if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    }

    // --- the owner's thread ---

    void serve() {
        while (!stop_) {
            run_jobs();
            while (XPending(owner_) > 0) {
                XEvent e;
                XNextEvent(owner_, &e);
                handle(e);
            }
            drop_stuck_transfers();
            // A job or the end wakes the owner at once; only a transfer under way needs a look.
            int timeout = 30'000;
            if (!transfers_.empty()) timeout = 200;
            pollfd fds[2] = {{ConnectionNumber(owner_), POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
            if (fds[0].revents & (POLLERR | POLLHUP)) break;
            if (fds[1].revents & POLLIN) {
                std::uint64_t n;
                (void)!::read(wake_, &n, sizeof n);
            }
        }
        // Jobs that came while the loop was ending are answered, not left waiting.
        std::lock_guard lock(jobs_mutex_);
        for (auto& job : jobs_) finish(*job, std::unexpected(std::string(kClipboardBusy)));
        jobs_.clear();
    }

    static void finish(SetJob& job, std::expected<void, std::string> result) {
        std::lock_guard lock(job.mutex);
        job.result = std::move(result);
        job.done = true;
        job.done_cv.notify_all();
    }

    void run_jobs() {
        std::deque<std::shared_ptr<SetJob>> jobs;
        {
            std::lock_guard lock(jobs_mutex_);
            jobs.swap(jobs_);
        }
        for (auto& job : jobs) finish(*job, take_selection(std::move(job->text), job->secret));
    }

    std::expected<void, std::string> take_selection(std::string text, bool secret) {
        const Time now = server_time();
        for (int attempt = 0; attempt < kTries; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(kTryWait);
            XSetSelectionOwner(owner_, atoms_[kClipboard], owner_window_, now);
            if (XGetSelectionOwner(owner_, atoms_[kClipboard]) != owner_window_) continue;
            std::lock_guard lock(held_mutex_);
            held_ = std::move(text);
            held_secret_ = secret;
            owned_since_ = now;
            return {};
        }
        return std::unexpected(std::string(kClipboardBusy));
    }

    // The server's time now, from a property change of the owner's window;
    // events that come meanwhile stay queued for the loop.
    Time server_time() {
        XChangeProperty(owner_, owner_window_, atoms_[kStamp], XA_STRING, 8, PropModeAppend,
                        nullptr, 0);
        XFlush(owner_);
        const auto until = Clock::now() + std::chrono::seconds(1);
        while (Clock::now() < until) {
            XEvent e;
            if (XCheckTypedWindowEvent(owner_, owner_window_, PropertyNotify, &e) &&
                e.xproperty.atom == atoms_[kStamp])
                return e.xproperty.time;
            pollfd fd{ConnectionNumber(owner_), POLLIN, 0};
            ::poll(&fd, 1, 20);
            XEventsQueued(owner_, QueuedAfterReading);
        }
        return CurrentTime;
    }

    void handle(const XEvent& e) {
        if (e.type == SelectionRequest) {
            answer(e.xselectionrequest);
        } else if (e.type == SelectionClear && e.xselectionclear.selection == atoms_[kClipboard]) {
            std::lock_guard lock(held_mutex_);
            held_.reset();
        } else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) {
            next_chunk(e.xproperty.window, e.xproperty.atom);
        }
    }

    void answer(const XSelectionRequestEvent& r) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = owner_;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        reply.property = None;
        // Obsolete clients name no property: the target's own name serves.
        const Atom property = r.property == None ? r.target : r.property;
        std::optional<std::string> held;
        bool secret = false;
        Time since = CurrentTime;
        {
            std::lock_guard lock(held_mutex_);
            held = held_;
            secret = held_secret_;
            since = owned_since_;
        }
        if (held && r.selection == atoms_[kClipboard] && r.owner == owner_window_) {
            if (r.target == atoms_[kTargets]) {
                const Atom list[] = {atoms_[kTargets], atoms_[kTimestamp], atoms_[kUtf8],
                                     XA_STRING,        atoms_[kText],      atoms_[kTextPlainUtf8],
                                     atoms_[kPasswordHint]};
                XChangeProperty(owner_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list),
                                static_cast<int>(std::size(list)) - (secret ? 0 : 1));
                reply.property = property;
            } else if (secret && r.target == atoms_[kPasswordHint]) {
                send(r.requestor, property, atoms_[kPasswordHint], "secret");
                reply.property = property;
            } else if (r.target == atoms_[kTimestamp]) {
                const long stamp = static_cast<long>(since);
                XChangeProperty(owner_, r.requestor, property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&stamp), 1);
                reply.property = property;
            } else if (r.target == atoms_[kUtf8] || r.target == atoms_[kText] ||
                       r.target == atoms_[kTextPlainUtf8] || r.target == XA_STRING) {
                const bool latin1 = r.target == XA_STRING;
                const Atom type = r.target == atoms_[kText] ? atoms_[kUtf8] : r.target;
                send(r.requestor, property, type, latin1 ? latin1_from_utf8(*held) : *held);
                reply.property = property;
            }
        }
        XSendEvent(owner_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(owner_);
    }

    void send(Window requestor, Atom property, Atom type, std::string data) {
        if (data.size() <= chunk_) {
            XChangeProperty(owner_, requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size()));
            return;
        }
        // The requestor deletes the INCR property to ask for each chunk.
        XSelectInput(owner_, requestor, PropertyChangeMask);
        const long size = static_cast<long>(data.size());
        XChangeProperty(owner_, requestor, property, atoms_[kIncr], 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        std::erase_if(transfers_, [&](const Transfer& t) {
            return t.requestor == requestor && t.property == property;
        });
        transfers_.push_back(Transfer{requestor, property, type, std::move(data), 0, false,
                                      Clock::now() + kChunkBound});
    }

    void next_chunk(Window requestor, Atom property) {
        auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
            return t.requestor == requestor && t.property == property;
        });
        if (it == transfers_.end()) return;
        if (it->finished) {
            transfers_.erase(it);
            if (std::none_of(transfers_.begin(), transfers_.end(),
                             [&](const Transfer& t) { return t.requestor == requestor; }))
                XSelectInput(owner_, requestor, NoEventMask);
            XFlush(owner_);
            return;
        }
        const std::size_t n = std::min(chunk_, it->data.size() - it->sent);
        XChangeProperty(owner_, requestor, property, it->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(it->data.data() + it->sent),
                        static_cast<int>(n));
        it->sent += n;
        // The zero-length chunk after the last one closes the transfer.
        if (n == 0) it->finished = true;
        it->deadline = Clock::now() + kChunkBound;
        XFlush(owner_);
    }

    void drop_stuck_transfers() {
        const auto now = Clock::now();
        std::erase_if(transfers_, [&](const Transfer& t) { return t.deadline < now; });
    }

    // --- reading, on the reader's connection under read_mutex_ ---

    // The owner's answer for one target: none when it refused, kClipboardBusy
    // when it did not answer.
    std::expected<std::optional<Reply>, std::string> convert(Atom target) {
        // Leftovers of an earlier read that gave up are not this answer.
        XSync(reader_, False);
        while (XPending(reader_) > 0) {
            XEvent stale;
            XNextEvent(reader_, &stale);
        }
        XDeleteProperty(reader_, reader_window_, atoms_[kReply]);
        XConvertSelection(reader_, atoms_[kClipboard], target, atoms_[kReply], reader_window_,
                          CurrentTime);
        XFlush(reader_);
        std::optional<XSelectionEvent> notify;
        for (int attempt = 0; attempt < kTries && !notify; ++attempt) {
            const auto until = Clock::now() + kTryWait;
            while (!notify) {
                XEvent e;
                if (XCheckTypedWindowEvent(reader_, reader_window_, SelectionNotify, &e)) {
                    if (e.xselection.target == target) notify = e.xselection;
                    continue;
                }
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
                if (left.count() <= 0) break;
                pollfd fd{ConnectionNumber(reader_), POLLIN, 0};
                ::poll(&fd, 1, static_cast<int>(left.count()));
                XEventsQueued(reader_, QueuedAfterReading);
            }
        }
        if (!notify) return std::unexpected(std::string(kClipboardBusy));
        if (notify->property == None) return std::optional<Reply>{};
        auto first = take_property();
        if (!first) return std::optional<Reply>{};
        if (first->type != atoms_[kIncr]) return std::optional<Reply>(std::move(*first));
        return read_incremental();
    }

    // The reply property, deleted once read.
    std::optional<Reply> take_property() {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(reader_, reader_window_, atoms_[kReply], 0, LONG_MAX / 4, True,
                               AnyPropertyType, &type, &format, &count, &after, &data) != Success ||
            type == None) {
            if (data) XFree(data);
            return std::nullopt;
        }
        Reply r;
        r.type = type;
        r.format = format;
        const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        if (data) r.bytes.assign(data, data + count * unit);
        if (data) XFree(data);
        XFlush(reader_);
        return r;
    }

    // A large answer in chunks: each new value of the property is one, the
    // empty one the last.
    std::expected<std::optional<Reply>, std::string> read_incremental() {
        Reply whole;
        auto deadline = Clock::now() + kChunkBound;
        while (Clock::now() < deadline) {
            XEvent e;
            if (XCheckTypedWindowEvent(reader_, reader_window_, PropertyNotify, &e)) {
                if (e.xproperty.atom != atoms_[kReply] || e.xproperty.state != PropertyNewValue)
                    continue;
                auto chunk = take_property();
                if (!chunk) continue;
                if (chunk->bytes.empty()) return std::optional<Reply>(std::move(whole));
                whole.type = chunk->type;
                whole.bytes.insert(whole.bytes.end(), chunk->bytes.begin(), chunk->bytes.end());
                deadline = Clock::now() + kChunkBound;
                continue;
            }
            pollfd fd{ConnectionNumber(reader_), POLLIN, 0};
            ::poll(&fd, 1, 50);
            XEventsQueued(reader_, QueuedAfterReading);
        }
        return std::unexpected(std::string(kClipboardBusy));
    }

    Display* owner_;
    Display* reader_;
    Atom atoms_[kAtoms];
    Window owner_window_ = None;
    Window reader_window_ = None;
    std::size_t chunk_ = kMaxChunk;
    int wake_;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    std::mutex jobs_mutex_;
    std::deque<std::shared_ptr<SetJob>> jobs_;
    // The text this program holds; none once another program took the clipboard.
    std::mutex held_mutex_;
    std::optional<std::string> held_;
    bool held_secret_ = false;
    Time owned_since_ = CurrentTime;
    std::vector<Transfer> transfers_;  // the thread's own

    std::mutex read_mutex_;
};

}  // namespace

std::expected<std::unique_ptr<Clipboard>, std::string> system_clipboard(std::string display) {
    Display* owner = x11::open_quiet_display(display);
    if (!owner) return std::unexpected("clipboard: cannot open the X display");
    Display* reader = x11::open_quiet_display(display);
    if (!reader) {
        x11::close_quiet_display(owner);
        return std::unexpected("clipboard: cannot open the X display");
    }
    return std::make_unique<X11Clipboard>(owner, reader);
}

}  // namespace tovel::platform
