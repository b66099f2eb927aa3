// Watches the screen while a program starts: grabs the whole root window every
// 20 ms, compares each frame with the first (taken before the program starts)
// and reports, per frame, how many pixels changed and how many of those are
// near white. It stops once a frame shows the island's orange (the island is
// drawn) and then watches HOLD_MS more, or at the deadline.
//   screen_watch DEADLINE_MS HOLD_MS FRAMES_DIR
// Prints "ready EPOCH_MS" once the reference frame is taken, then one line a frame:
// "frame N T_MS changed=C white=W box=X,Y,WxH drawn=0|1": C pixels differ from
// the first frame, W rows hold a run of 100 near-white new pixels (a white
// rectangle), the box holds all that changed. The first frames with white rows
// or with changes before the island shows are written to FRAMES_DIR as
// frame-N.ppm for a look. Exit status 0 once
// the island was drawn, 1 when it never was, 2 on a bad start.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Rgb {
    int r, g, b;
};

// A 24-bit screen holds a pixel in 32 bits, red highest.
std::uint32_t raw(XImage* image, int x, int y) {
    return *reinterpret_cast<const std::uint32_t*>(
        image->data + static_cast<size_t>(y) * image->bytes_per_line + static_cast<size_t>(x) * 4);
}

Rgb rgb(std::uint32_t p) {
    return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
            static_cast<int>(p & 0xff)};
}

// A row of white this long is no glyph and no mascot: a white rectangle.
constexpr int kWhiteRun = 100;
constexpr int kSaved = 8;
// This much of the island's orange: the island is drawn.
constexpr long kIslandPixels = 200;

bool orange(Rgb c) { return c.r - c.b > 60 && c.r - c.g > 40; }
bool near_white(Rgb c) { return c.r >= 230 && c.g >= 230 && c.b >= 230; }
bool differs(Rgb a, Rgb b) {
    return std::abs(a.r - b.r) > 24 || std::abs(a.g - b.g) > 24 || std::abs(a.b - b.b) > 24;
}

void write_ppm(const std::string& path, XImage* image) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", image->width, image->height);
    std::vector<unsigned char> row(static_cast<size_t>(image->width) * 3);
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const Rgb c = rgb(raw(image, x, y));
            row[static_cast<size_t>(x) * 3] = static_cast<unsigned char>(c.r);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<unsigned char>(c.g);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<unsigned char>(c.b);
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: screen_watch DEADLINE_MS HOLD_MS FRAMES_DIR\n");
        return 2;
    }
    const auto deadline = std::chrono::milliseconds(std::atoi(argv[1]));
    const auto hold = std::chrono::milliseconds(std::atoi(argv[2]));
    const std::string dir = argv[3];
    Display* d = XOpenDisplay(nullptr);
    if (!d || !XShmQueryExtension(d)) return 2;
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    const int width = DisplayWidth(d, screen), height = DisplayHeight(d, screen);
    XShmSegmentInfo shm{};
    XImage* frame = XShmCreateImage(
        d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
        nullptr, &shm, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!frame || frame->bits_per_pixel != 32) return 2;
    shm.shmid =
        shmget(IPC_PRIVATE,
               static_cast<size_t>(frame->bytes_per_line) * static_cast<size_t>(frame->height),
               IPC_CREAT | 0600);
    if (shm.shmid < 0) return 2;
    shm.shmaddr = frame->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    if (!XShmAttach(d, &shm)) return 2;
    XSync(d, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);  // gone once both ends detach

    // The reference: the screen once the compositing manager has drawn it and it keeps still.
    using clock = std::chrono::steady_clock;
    const size_t bytes = static_cast<size_t>(frame->bytes_per_line) * static_cast<size_t>(height);
    std::vector<char> reference(bytes);
    const auto settle_until = clock::now() + std::chrono::seconds(10);
    int still = 0;
    while (still < 5 && clock::now() < settle_until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        XShmGetImage(d, root, frame, 0, 0, AllPlanes);
        still = std::memcmp(reference.data(), frame->data, bytes) == 0 ? still + 1 : 0;
        std::memcpy(reference.data(), frame->data, bytes);
    }
    if (still < 5) return 2;
    std::printf("ready %lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count()));
    std::fflush(stdout);

    const auto start = clock::now();
    auto stop = start + deadline;
    bool drawn = false;
    int saved = 0;
    for (int n = 0; clock::now() < stop; ++n) {
        std::this_thread::sleep_until(start + n * std::chrono::milliseconds(20));
        XShmGetImage(d, root, frame, 0, 0, AllPlanes);
        const long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
        long changed = 0, white = 0, island = 0;
        int left = width, top = height, right = -1, bottom = -1;
        for (int y = 0; y < height; ++y) {
            const size_t row = static_cast<size_t>(y) * static_cast<size_t>(frame->bytes_per_line);
            if (std::memcmp(reference.data() + row, frame->data + row,
                            static_cast<size_t>(width) * 4) == 0)
                continue;
            int run = 0, longest = 0;
            for (int x = 0; x < width; ++x) {
                std::uint32_t was = 0;
                std::memcpy(&was, reference.data() + row + static_cast<size_t>(x) * 4, 4);
                const std::uint32_t p = raw(frame, x, y);
                const Rgb c = rgb(p);
                run = near_white(c) && differs(c, rgb(was)) ? run + 1 : 0;
                longest = std::max(longest, run);
                if (((p ^ was) & 0xffffff) == 0 || !differs(c, rgb(was))) continue;
                ++changed;
                if (orange(c)) ++island;
                left = std::min(left, x), top = std::min(top, y);
                right = std::max(right, x), bottom = std::max(bottom, y);
            }
            if (longest >= kWhiteRun) ++white;
        }
        const bool now_drawn = island >= kIslandPixels;
        if (now_drawn && !drawn) {
            drawn = true;
            stop = std::min(stop, clock::now() + hold);
        }
        std::printf("frame %d %ld changed=%ld white=%ld box=%d,%d,%dx%d drawn=%d\n", n, ms, changed,
                    white, right < 0 ? 0 : left, right < 0 ? 0 : top,
                    right < 0 ? 0 : right - left + 1, right < 0 ? 0 : bottom - top + 1,
                    now_drawn ? 1 : 0);
        std::fflush(stdout);
        if ((white > 0 || (!drawn && changed > 0)) && saved < kSaved) {
            ++saved;
            write_ppm(dir + "/frame-" + std::to_string(n) + ".ppm", frame);
        }
    }
    XShmDetach(d, &shm);
    shmdt(shm.shmaddr);
    XCloseDisplay(d);
    return drawn ? 0 : 1;
}
