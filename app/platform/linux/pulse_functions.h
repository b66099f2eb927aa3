#pragma once
// The sound server's client library, loaded when the microphone, the volume
// or the programs' streams are first used rather than at the start: it
// brings a dozen codec libraries the program needs for nothing else.
#include <pulse/pulseaudio.h>

#include <expected>
#include <string>

#include "platform/library.h"

namespace tovel::platform::pulse {

// clang-format off
#define TOVEL_PULSE_FUNCTIONS(X)                                                                   \
    X(pa_strerror) X(pa_mainloop_new) X(pa_mainloop_free) X(pa_mainloop_get_api)                   \
    X(pa_mainloop_prepare) X(pa_mainloop_poll) X(pa_mainloop_dispatch) X(pa_mainloop_iterate)      \
    X(pa_context_new) X(pa_context_connect) X(pa_context_disconnect) X(pa_context_unref)           \
    X(pa_context_get_state) X(pa_context_errno) X(pa_context_get_server_info)                      \
    X(pa_context_get_source_info_by_name) X(pa_context_get_sink_info_by_name)                      \
    X(pa_context_set_sink_volume_by_name) X(pa_context_set_sink_mute_by_name)                      \
    X(pa_context_get_sink_input_info) X(pa_context_get_sink_input_info_list)                       \
    X(pa_context_set_sink_input_volume) X(pa_operation_get_state) X(pa_operation_unref)            \
    X(pa_cvolume_max) X(pa_cvolume_scale) X(pa_proplist_gets) X(pa_sample_spec_valid)              \
    X(pa_stream_new) X(pa_stream_connect_record) X(pa_stream_disconnect) X(pa_stream_unref)        \
    X(pa_stream_get_state) X(pa_stream_readable_size) X(pa_stream_peek) X(pa_stream_drop)
// clang-format on

struct Functions {
#define TOVEL_PULSE_POINTER(name) decltype(&::name) name = nullptr;
    TOVEL_PULSE_FUNCTIONS(TOVEL_PULSE_POINTER)
#undef TOVEL_PULSE_POINTER
};

// The table, loaded on the first call; the error names the library or the
// function that is missing.
inline const std::expected<Functions, std::string>& functions() {
    static const std::expected<Functions, std::string> loaded =
        []() -> std::expected<Functions, std::string> {
        auto lib = Library::open("libpulse.so.0");
        if (!lib) return std::unexpected(std::move(lib.error()));
        Functions f;
#define TOVEL_PULSE_BIND(name) lib->bind(f.name, #name);
        TOVEL_PULSE_FUNCTIONS(TOVEL_PULSE_BIND)
#undef TOVEL_PULSE_BIND
        if (lib->error()) return std::unexpected(*lib->error());
        return f;
    }();
    return loaded;
}

#undef TOVEL_PULSE_FUNCTIONS

}  // namespace tovel::platform::pulse
