// Per-program output streams: the sound server's sink inputs, each with the
// process it tells in application.process.id. Levels as the system volume's.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

#include "platform/audio_sessions.h"
#include "platform/linux/pulse_connection.h"

namespace tovel::platform {

namespace {

using pulse::Connection;
using pulse::error_text;

class PulseStream : public AudioStream {
  public:
    PulseStream(std::shared_ptr<Connection> connection, std::uint32_t index, std::uint32_t pid)
        : connection_(std::move(connection)), index_(index), pid_(pid) {}

    std::uint32_t process_id() override { return pid_; }

    std::expected<float, std::string> level() override {
        auto volume = read_volume();
        if (!volume) return std::unexpected(std::move(volume.error()));
        return pulse::level_of(connection_->pa(), *volume);
    }

    std::expected<void, std::string> set_level(float level) override {
        auto volume = read_volume();
        if (!volume) return std::unexpected(std::move(volume.error()));
        pulse::scale_to(connection_->pa(), *volume, level);
        bool done = false;
        return connection_->wait(
            connection_->pa().pa_context_set_sink_input_volume(connection_->context(), index_,
                                                               &*volume, pulse::on_success, &done),
            done);
    }

  private:
    std::expected<pa_cvolume, std::string> read_volume() {
        return pulse::read_volume<pa_sink_input_info>(*connection_, [&](auto on_info, void* read) {
            return connection_->pa().pa_context_get_sink_input_info(connection_->context(), index_,
                                                                    on_info, read);
        });
    }

    std::shared_ptr<Connection> connection_;
    std::uint32_t index_;
    std::uint32_t pid_;
};

class PulseAudioSessions : public AudioSessions {
  public:
    explicit PulseAudioSessions(std::string server) : server_(std::move(server)) {}

    std::expected<std::vector<std::unique_ptr<AudioStream>>, std::string> streams() override {
        auto connection = std::make_shared<Connection>();
        if (auto connected = connection->connect(server_); !connected)
            return std::unexpected(std::move(connected.error()));
        struct List {
            const pulse::Functions& f;
            bool done = false;
            std::vector<std::pair<std::uint32_t, std::uint32_t>> inputs;  // index, process
        } list{connection->pa(), false, {}};
        auto on_input = [](pa_context*, const pa_sink_input_info* info, int eol, void* self) {
            auto* l = static_cast<List*>(self);
            if (info) {
                std::uint32_t pid = 0;
                if (const char* text =
                        l->f.pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID)) {
                    const std::string_view t(text);
                    std::from_chars(t.data(), t.data() + t.size(), pid);
                }
                l->inputs.emplace_back(info->index, pid);
            }
            if (eol != 0) l->done = true;
        };
        auto waited = connection->wait(connection->pa().pa_context_get_sink_input_info_list(
                                           connection->context(), on_input, &list),
                                       list.done);
        if (!waited) return std::unexpected(std::move(waited.error()));
        std::vector<std::unique_ptr<AudioStream>> out;
        for (auto [index, pid] : list.inputs)
            out.push_back(std::make_unique<PulseStream>(connection, index, pid));
        return out;
    }

  private:
    std::string server_;
};

}  // namespace

std::unique_ptr<AudioSessions> pulse_audio_sessions(std::string server) {
    return std::make_unique<PulseAudioSessions>(std::move(server));
}

}  // namespace tovel::platform
