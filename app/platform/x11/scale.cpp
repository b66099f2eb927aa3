#include "platform/x11/scale.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <string>

namespace tovel::platform::x11 {

std::optional<double> xft_dpi(Display* d) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<double> dpi;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "RESOURCE_MANAGER", False), 0,
                           1 << 20, False, AnyPropertyType, &actual, &format, &count, &after,
                           &data) == Success &&
        data && format == 8)
        dpi = xft_dpi(std::string_view(reinterpret_cast<char*>(data), count));
    if (data) XFree(data);
    return dpi;
}

double scale_at(Display* d, std::optional<std::pair<int, int>> point, double fallback) {
    const auto xft = xft_dpi(d);
    int event_base = 0, error_base = 0, n = 0;
    XRRMonitorInfo* list = XRRQueryExtension(d, &event_base, &error_base)
                               ? XRRGetMonitors(d, DefaultRootWindow(d), False, &n)
                               : nullptr;
    const XRRMonitorInfo* pick = nullptr;
    for (int i = 0; i < n && point && !pick; ++i) {
        const XRRMonitorInfo& m = list[i];
        if (m.x <= point->first && point->first < m.x + m.width && m.y <= point->second &&
            point->second < m.y + m.height)
            pick = &m;
    }
    for (int i = 0; i < n && !pick; ++i)
        if (list[i].primary) pick = &list[i];
    if (!pick && n > 0) pick = &list[0];
    double scale =
        pick ? monitor_scale(pick->width, pick->height, pick->mwidth, pick->mheight, xft, fallback)
             : monitor_scale(0, 0, 0, 0, xft, fallback);
    if (list) XRRFreeMonitors(list);
    return scale;
}

}  // namespace tovel::platform::x11
