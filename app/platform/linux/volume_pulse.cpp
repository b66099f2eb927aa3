// The system volume through the desktop's sound server (PulseAudio's
// protocol; PipeWire serves it too): the default sink's channel volumes and
// mute. Each call runs the calling thread's own main loop within a deadline.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "platform/linux/pulse_connection.h"
#include "platform/volume.h"

namespace tovel::platform {

namespace {

using pulse::Connection;
using pulse::error_text;

class PulseOutput : public VolumeOutput {
  public:
    PulseOutput(std::unique_ptr<Connection> connection, std::string sink)
        : connection_(std::move(connection)), sink_(std::move(sink)) {}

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
            connection_->pa().pa_context_set_sink_volume_by_name(
                connection_->context(), sink_.c_str(), &*volume, pulse::on_success, &done),
            done);
    }

    std::expected<void, std::string> set_mute(bool mute) override {
        bool done = false;
        return connection_->wait(
            connection_->pa().pa_context_set_sink_mute_by_name(
                connection_->context(), sink_.c_str(), mute ? 1 : 0, pulse::on_success, &done),
            done);
    }

  private:
    std::expected<pa_cvolume, std::string> read_volume() {
        return pulse::read_volume<pa_sink_info>(*connection_, [&](auto on_info, void* read) {
            return connection_->pa().pa_context_get_sink_info_by_name(connection_->context(),
                                                                      sink_.c_str(), on_info, read);
        });
    }

    std::unique_ptr<Connection> connection_;
    std::string sink_;
};

class PulseVolume : public Volume {
  public:
    explicit PulseVolume(std::string server) : server_(std::move(server)) {}

    std::expected<std::unique_ptr<VolumeOutput>, std::string> default_output() override {
        auto connection = std::make_unique<Connection>();
        if (auto connected = connection->connect(server_); !connected)
            return std::unexpected(std::move(connected.error()));
        struct Found {
            bool done = false;
            std::string sink;
        } found;
        auto on_server = [](pa_context*, const pa_server_info* info, void* self) {
            auto* f = static_cast<Found*>(self);
            if (info && info->default_sink_name) f->sink = info->default_sink_name;
            f->done = true;
        };
        auto waited = connection->wait(
            connection->pa().pa_context_get_server_info(connection->context(), on_server, &found),
            found.done);
        if (!waited) return std::unexpected(std::move(waited.error()));
        if (found.sink.empty()) return std::unexpected(error_text(PA_ERR_NOENTITY));
        return std::make_unique<PulseOutput>(std::move(connection), std::move(found.sink));
    }

  private:
    std::string server_;
};

}  // namespace

std::unique_ptr<Volume> pulse_volume(std::string server) {
    return std::make_unique<PulseVolume>(std::move(server));
}

}  // namespace tovel::platform
