#include "voice/voice.h"

#include <pthread.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "ai/blocking.h"
#include "ai/local_ai.h"
#include "chat/common.h"
#include "chat/gemini.h"
#include "chat/openai_compat.h"
#include "core/base64.h"
#include "core/dispatch.h"
#include "core/host.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/utf8.h"
#include "settings/store.h"

namespace tovel::voice {

namespace {

using namespace std::chrono_literals;
using core::Json;
using std::chrono::nanoseconds;

constexpr auto kFreshFor = 3s;       // an early capture older than this is replaced
constexpr auto kPacketSleep = 15ms;  // the capture thread's step
constexpr auto kStep = 40ms;         // the recording loop's step
constexpr auto kDeviceWait = 3s;     // the device must run by then
constexpr auto kDeviceWaitStep = 10ms;
constexpr float kLoudPeak = 0.12f;    // a block above this is loud
constexpr float kSilentMic = 0.002f;  // a loudest peak below this is a silent microphone
constexpr float kFloorMin = 0.005f;
constexpr int kFloorBlocks = 8;
constexpr int kSpeechBlocks = 6;       // loud blocks that make speech
constexpr auto kSentenceEnd = 1200ms;  // silence after speech that ends a tapped command
constexpr auto kNoSpeechEnd = 6000ms;  // no speech at all
constexpr auto kCommandLimit = 20s;
constexpr auto kDictationLimit = 180s;
constexpr auto kLateResultWait = 1500ms;
constexpr auto kLateResultStep = 20ms;
// A drain of the device takes at most this many packets per step.
constexpr int kMaxPacketsPerDrain = 4096;

constexpr std::string_view kRecogniserLanguage = "pt-BR";
const std::vector<std::string> kVoiceGeminiModels = {"gemini-3.7-flash", "gemini-3.5-flash-lite",
                                                     "gemini-3.8-flash"};
const std::vector<std::string> kTypedGeminiModels = {"gemini-3.5-flash-lite", "gemini-3.7-flash",
                                                     "gemini-3.8-flash"};
constexpr std::string_view kNoAnswer = "Tovel's AI didn't answer. Try again.";

__attribute__((format(printf, 1, 2))) std::string printed(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return n < 0 ? std::string()
                 : std::string(buf,
                               std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

bool begins_en(std::string_view language) {
    return language.size() >= 2 && language.substr(0, 2) == "en";
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto seq = core::utf8_sequence(text, i);
        i += seq.valid == 0 ? 1 : seq.valid;
        ++n;
    }
    return n;
}

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
std::uint32_t get32(std::string_view s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}
std::uint16_t get16(std::string_view s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      (static_cast<unsigned char>(s[at + 1]) << 8));
}

std::string wav_header(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                       std::uint32_t data_size) {
    const std::uint32_t block = std::max<std::uint32_t>(1, channels * bits / 8u);
    std::string h;
    h.reserve(44);
    h += "RIFF";
    put32(h, 36 + data_size);
    h += "WAVEfmt ";
    put32(h, 16);
    put16(h, 1);
    put16(h, channels);
    put32(h, rate);
    put32(h, rate * block);
    put16(h, static_cast<std::uint16_t>(block));
    put16(h, bits);
    h += "data";
    put32(h, data_size);
    return h;
}

// ---- The capture thread

float sample_at(const std::byte* frame, unsigned channel, std::uint16_t bits, bool is_float) {
    if (is_float && bits == 32) {
        float v;
        std::memcpy(&v, frame + channel * 4u, 4);
        return v;
    }
    if (bits == 16) {
        std::int16_t v;
        std::memcpy(&v, frame + channel * 2u, 2);
        return static_cast<float>(v) * (1.0f / 32768.0f);
    }
    return 0.0f;
}

void run_capture(const std::shared_ptr<VoiceCapture>& capture, platform::Microphone& mic,
                 platform::AudioClock& clock) {
    std::uint32_t code = 0;
    bool failed = false;
    auto fail = [&](std::uint32_t c) {
        failed = true;
        code = c;
    };
    std::unique_ptr<platform::CaptureDevice> device;
    std::unique_ptr<platform::CaptureStream> stream;
    platform::MixFormat format;
    if (auto d = mic.default_device(); !d)
        fail(d.error());
    else if (!*d)
        fail(0);
    else
        device = std::move(*d);
    if (!failed) {
        if (auto f = device->mix_format(); !f)
            fail(f.error());
        else
            format = *f;
    }
    const unsigned channels = format.channels == 0 ? 1u : format.channels;
    const bool is_float = format.tag == platform::kWaveFormatIeeeFloat || format.bits == 32;
    const unsigned frame_bytes = channels * (format.bits / 8u);
    if (!failed) {
        if (auto s = device->start(format); !s)
            fail(s.error());
        else if (!*s)
            fail(0);
        else
            stream = std::move(*s);
    }
    if (!failed) {
        capture->rate = format.rate;
        capture->ready = true;
        // Ends on stop, on a failure, or 3 s after the start when nobody claimed it.
        while (!capture->stop) {
            if (!capture->claimed && clock.now() - capture->started > kFreshFor) break;
            clock.sleep(kPacketSleep);
            for (int n = 0; n < kMaxPacketsPerDrain && !failed; ++n) {
                auto size = stream->next_packet_size();
                if (!size) {
                    fail(size.error());
                    break;
                }
                if (*size == 0) break;
                auto packet = stream->get_buffer();
                if (!packet) {
                    fail(packet.error());
                    break;
                }
                {
                    std::lock_guard lock(capture->samples_mutex);
                    for (std::uint32_t i = 0; i < packet->frames; ++i) {
                        if ((packet->flags & platform::kBufferFlagSilent) ||
                            packet->data == nullptr) {
                            capture->samples.push_back(0.0f);
                            continue;
                        }
                        const std::byte* frame =
                            packet->data + static_cast<std::size_t>(i) * frame_bytes;
                        float sum = 0.0f;
                        for (unsigned c = 0; c < channels; ++c)
                            sum += sample_at(frame, c, format.bits, is_float);
                        capture->samples.push_back(sum / static_cast<float>(channels));
                    }
                }
                if (auto r = stream->release_buffer(packet->frames); !r) fail(r.error());
            }
            if (failed) break;
        }
        stream->stop();
    }
    if (failed) {
        core::write_log(printed("voice: microphone error 0x%08x", static_cast<unsigned>(code)));
        capture->failed = true;
    }
    capture->ready = true;
}

// ---- The offline recogniser of one recording

struct ResultSlot {
    std::mutex m;
    std::optional<std::string> text;
    std::atomic<bool> completed{false};
};

struct OfflineRecogniser {
    std::unique_ptr<platform::SpeechSession> session;
    std::shared_ptr<ResultSlot> slot;

    bool has_result() const {
        std::lock_guard lock(slot->m);
        return slot->text.has_value();
    }
};

std::optional<OfflineRecogniser> start_recogniser(platform::SpeechRecogniser& recogniser,
                                                  std::span<const std::string> phrases) {
    auto slot = std::make_shared<ResultSlot>();
    platform::SpeechHandlers handlers;
    handlers.on_result = [slot](const platform::SpeechResult& r) {
        const bool good = r.confidence == platform::SpeechConfidence::High ||
                          r.confidence == platform::SpeechConfidence::Medium;
        if (!good || r.status != platform::SpeechStatus::Success) return;
        std::lock_guard lock(slot->m);
        if (!slot->text) slot->text = r.text;  // the first accepted result wins
    };
    handlers.on_completed = [slot] { slot->completed = true; };
    auto session = recogniser.start(kRecogniserLanguage, phrases, std::move(handlers));
    if (!session || !*session) {
        core::write_log(printed("voice: offline recogniser unavailable 0x%08x",
                                static_cast<unsigned>(session ? 0u : session.error())));
        return std::nullopt;
    }
    return OfflineRecogniser{std::move(*session), slot};
}

std::optional<std::string> finish_recogniser(OfflineRecogniser& rec, platform::AudioClock& clock) {
    rec.session->stop();
    const auto until = clock.now() + nanoseconds(kLateResultWait);
    while (!rec.slot->completed && !rec.has_result() && clock.now() < until)
        clock.sleep(kLateResultStep);
    std::optional<std::string> text;
    {
        std::lock_guard lock(rec.slot->m);
        text = rec.slot->text;
    }
    rec.session.reset();
    return text;
}

Json level_payload(float peak) { return std::isfinite(peak) ? Json(peak) : Json(nullptr); }

// ---- Replies

Json listen_reply(std::string text, bool offline, Json understood) {
    Json r = Json::object();
    r["text"] = std::move(text);
    r["offline"] = offline;
    r["understood"] = std::move(understood);
    return r;
}

std::string command_name(const Json& answer) {
    if (answer.is_object())
        if (auto c = answer.find("comando"); c != answer.end() && c->is_string())
            return c->get<std::string>();
    return "?";
}

std::int64_t ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

std::string local_prompt(std::string_view language) {
    const std::string in = begins_en(language) ? "in English into English text."
                                               : "in Portuguese into Portuguese text.";
    return "Transcribe the following speech segment " + in +
           "\n* Only output the transcription, with no newlines.\n* When transcribing numbers, "
           "write the digits.";
}

std::string gemini_instruction(std::string_view language, bool dictation) {
    const std::string name = begins_en(language) ? "English" : "Brazilian Portuguese";
    if (dictation)
        return "You transcribe a prompt dictated to a coding assistant (Claude Code). Write "
               "exactly what was said, in " +
               name +
               ", with normal punctuation, in one paragraph or a few. Keep every idea; drop only "
               "filler sounds and "
               "false starts. Write technical terms, file names, commands and code the way they "
               "are written, not "
               "spelled out. Reply with the transcription only: no quotes, no comments, no "
               "translation, no answer to "
               "it. If there is no speech, reply with nothing.";
    return "You transcribe short voice commands spoken to Tovel, a desktop assistant. Write "
           "exactly what was said, in " +
           name +
           ", with normal punctuation. Reply with the transcription only: no quotes, no comments, "
           "no translation. If "
           "there is no speech, reply with nothing.";
}

Json audio_part(const std::string& wav) {
    Json inline_data = Json::object();
    inline_data["mimeType"] = "audio/wav";
    inline_data["data"] = core::encode_base64(wav);
    Json part = Json::object();
    part["inlineData"] = std::move(inline_data);
    return part;
}

Json text_part(std::string text) {
    Json part = Json::object();
    part["text"] = std::move(text);
    return part;
}

std::string_view trim_quotes(std::string_view text) {
    text = chat::trim_space(text);
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return chat::trim_space(text);
}

bool local_model_installed() {
    return local_ai::llama_server_ready() && local_ai::default_model_present();
}

}  // namespace

// ---- Audio

std::vector<std::int16_t> resample_16k(std::span<const float> samples, std::uint32_t rate) {
    std::vector<std::int16_t> out;
    if (samples.empty() || rate == 0) return out;
    const double ratio = static_cast<double>(rate) / 16000.0;
    const auto n = static_cast<std::size_t>(static_cast<double>(samples.size()) / ratio);
    out.reserve(n);
    const std::size_t last = samples.size() - 1;
    for (std::size_t i = 0; i < n; ++i) {
        const double g = static_cast<double>(i) * ratio;
        const auto h = static_cast<std::size_t>(g);
        const float a = samples[std::min(h, last)];
        const float b = samples[std::min(h + 1, last)];
        float v = a + (b - a) * static_cast<float>(g - static_cast<double>(h));
        // NaN stays NaN through clamp: it becomes silence.
        if (std::isnan(v)) v = 0.0f;
        v = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
        out.push_back(static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f)));
    }
    return out;
}

std::string make_wav(std::span<const std::int16_t> samples) {
    const auto size = static_cast<std::uint32_t>(samples.size() * 2);
    std::string wav = wav_header(1, 16000, 16, size);
    wav.reserve(44 + size);
    for (std::int16_t s : samples) put16(wav, static_cast<std::uint16_t>(s));
    return wav;
}

std::vector<std::string> wav_segments(std::string_view wav, unsigned seconds) {
    const std::vector<std::string> whole{std::string(wav)};
    if (wav.size() < 12 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE") return whole;
    std::optional<std::size_t> data_at;
    std::uint16_t channels = 0, bits = 0;
    std::uint32_t rate = 0;
    bool have_fmt = false;
    // Chunks in order; bounded by the file's length.
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        const std::string_view id = wav.substr(at, 4);
        const std::uint32_t size = get32(wav, at + 4);
        if (id == "fmt " && !have_fmt) {
            if (at + 8 + 16 > wav.size()) return whole;
            channels = get16(wav, at + 10);
            rate = get32(wav, at + 12);
            bits = get16(wav, at + 22);
            have_fmt = true;
        } else if (id == "data") {
            data_at = at + 8;
            break;
        }
        const std::size_t next = at + 8 + size + (size & 1u);
        if (next <= at) return whole;
        at = next;
    }
    if (!have_fmt || !data_at) return whole;
    const std::string_view data = wav.substr(*data_at);
    const std::uint32_t block =
        std::max<std::uint32_t>(1, static_cast<std::uint32_t>(channels) * bits / 8u);
    const std::uint64_t limit = static_cast<std::uint64_t>(rate) * block * seconds;
    if (limit == 0 || data.size() <= limit) return whole;
    std::vector<std::string> out;
    for (std::size_t at = 0; at < data.size(); at += limit) {
        const std::string_view piece = data.substr(at, limit);
        std::string seg =
            wav_header(channels, rate, bits, static_cast<std::uint32_t>(piece.size()));
        seg += piece;
        out.push_back(std::move(seg));
    }
    return out;
}

// ---- Understanding

std::expected<Understand, std::string> parse_understand(const Json& value) {
    if (!value.is_object()) return std::unexpected(std::string("invalid type: expected an object"));
    Understand u;
    auto instruction = value.find("instruction");
    if (instruction == value.end())
        return std::unexpected(std::string("missing field `instruction`"));
    if (!instruction->is_string())
        return std::unexpected(std::string("invalid type for `instruction`: expected a string"));
    u.instruction = instruction->get<std::string>();
    auto schema = value.find("schema");
    if (schema == value.end()) return std::unexpected(std::string("missing field `schema`"));
    u.schema = *schema;
    if (auto li = value.find("localInstruction"); li != value.end() && !li->is_null()) {
        if (!li->is_string())
            return std::unexpected(
                std::string("invalid type for `localInstruction`: expected a string"));
        u.local_instruction = li->get<std::string>();
    }
    if (auto ls = value.find("localSchema"); ls != value.end()) u.local_schema = *ls;
    return u;
}

Json local_schema(const Json& schema) {
    if (schema.is_array()) {
        Json out = Json::array();
        for (const Json& item : schema) out.push_back(local_schema(item));
        return out;
    }
    if (!schema.is_object()) return schema;
    Json out = Json::object();
    for (auto it = schema.begin(); it != schema.end(); ++it) {
        if (it.key() == "type" && it.value().is_string()) {
            std::string t = it.value().get<std::string>();
            for (char& c : t)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            out[it.key()] = std::move(t);
        } else {
            out[it.key()] = local_schema(it.value());
        }
    }
    return out;
}

// ---- Voice

struct Voice::CaptureThreads {
    std::mutex m;
    std::condition_variable cv;
    int n = 0;
};

std::shared_ptr<Voice> Voice::create(Parts parts) {
    return std::shared_ptr<Voice>(new Voice(std::move(parts)));
}

Voice::Voice(Parts parts)
    : parts_(std::move(parts)), threads_(std::make_shared<CaptureThreads>()) {}

Voice::~Voice() {
    stop_voice_capture();
    (void)wait_captures_ended(5s);
}

std::shared_ptr<VoiceCapture> Voice::start_capture() {
    auto capture = std::make_shared<VoiceCapture>(parts_.clock->now());
    auto count = threads_;
    {
        std::lock_guard lock(count->m);
        ++count->n;
    }
    auto done = [count] {
        std::lock_guard lock(count->m);
        --count->n;
        count->cv.notify_all();
    };
    parts_.clock->enter();
    try {
        std::thread thread([capture, mic = parts_.microphone, clock = parts_.clock, done] {
            pthread_setname_np(pthread_self(), "voice-mic");
            run_capture(capture, *mic, *clock);
            clock->leave();
            done();
        });
        thread.detach();
    } catch (const std::system_error& e) {
        // The capture never becomes ready; the recording gives up on it after 3 s.
        core::write_log(std::string("could not start the voice-mic thread: ") + e.what());
        parts_.clock->leave();
        done();
    }
    return capture;
}

bool Voice::wait_captures_ended(std::chrono::milliseconds bound) const {
    std::unique_lock lock(threads_->m);
    return threads_->cv.wait_for(lock, bound, [&] { return threads_->n == 0; });
}

int Voice::capture_threads() const {
    std::lock_guard lock(threads_->m);
    return threads_->n;
}

void Voice::prestart_capture() {
    if (parts_.flags.busy) return;
    std::lock_guard lock(pending_mutex_);
    const auto& p = pending_capture_;
    if (!p || p->stop || parts_.clock->now() - p->started >= kFreshFor)
        pending_capture_ = start_capture();
}

void Voice::stop_voice_capture() {
    std::shared_ptr<VoiceCapture> taken;
    {
        std::lock_guard lock(pending_mutex_);
        taken = std::move(pending_capture_);
        pending_capture_.reset();
    }
    if (taken) taken->stop = true;
}

std::shared_ptr<VoiceCapture> Voice::claim_capture(nanoseconds& pre_roll) {
    std::shared_ptr<VoiceCapture> c;
    {
        std::lock_guard lock(pending_mutex_);
        c = std::move(pending_capture_);
        pending_capture_.reset();
    }
    if (!c || c->stop || c->failed || parts_.clock->now() - c->started >= kFreshFor) {
        if (c) c->stop = true;
        c = start_capture();
    }
    c->claimed = true;
    pre_roll = parts_.clock->now() - c->started;
    return c;
}

ListenOutcome Voice::record_utterance(std::string_view language,
                                      std::span<const std::string> phrases) {
    platform::AudioClock& clock = *parts_.clock;
    core::VoiceFlags& flags = parts_.flags;
    const nanoseconds start = clock.now();
    nanoseconds pre_roll{0};
    std::shared_ptr<VoiceCapture> capture = claim_capture(pre_roll);

    while (!capture->ready && clock.now() - start < nanoseconds(kDeviceWait))
        clock.sleep(kDeviceWaitStep);
    if (capture->failed || !capture->ready) {
        capture->stop = true;
        return {ListenOutcome::Kind::error, "mic"};
    }
    const std::uint32_t rate = capture->rate == 0 ? 1u : capture->rate.load();

    std::optional<OfflineRecogniser> recogniser;
    if (!phrases.empty() && !begins_en(language) && parts_.recogniser)
        recogniser = start_recogniser(*parts_.recogniser, phrases);

    const std::size_t block = std::max<std::size_t>(1, rate / 25);
    std::size_t read_at = 0;
    float loudest = 0.0f;
    int loud_blocks = 0;
    int counted = 0;
    float floor = FLT_MAX;
    auto tapped_time = 0ms;
    auto silence_time = 0ms;
    bool heard = false;
    bool speech_ended = false;
    std::string reason;
    std::vector<float> batch;
    // Ends by the time limit at the latest.
    for (;;) {
        clock.sleep(kStep);
        if (capture->failed) {
            capture->stop = true;
            if (recogniser) recogniser->session.reset();
            return {ListenOutcome::Kind::error, "mic"};
        }
        {
            std::lock_guard lock(capture->samples_mutex);
            batch.assign(capture->samples.begin() + static_cast<std::ptrdiff_t>(read_at),
                         capture->samples.end());
            read_at = capture->samples.size();
        }
        float last_peak = 0.0f;
        for (std::size_t at = 0; at < batch.size(); at += block) {
            const std::size_t end = std::min(batch.size(), at + block);
            float peak = 0.0f;
            for (std::size_t i = at; i < end; ++i)
                if (!std::isnan(batch[i])) peak = std::max(peak, std::fabs(batch[i]));
            loudest = std::max(loudest, peak);
            if (peak > kLoudPeak) ++loud_blocks;
            if (!flags.dictation && flags.tapped) {
                ++counted;
                if (counted <= kFloorBlocks) floor = std::min(floor, std::max(peak, kFloorMin));
                tapped_time += kStep;
                const float threshold =
                    floor == FLT_MAX ? kLoudPeak : std::max(3.0f * floor, kLoudPeak);
                if (peak > threshold) {
                    heard = true;
                    silence_time = 0ms;
                } else {
                    silence_time += kStep;
                    if ((heard && silence_time >= kSentenceEnd) ||
                        (!heard && tapped_time >= kNoSpeechEnd))
                        speech_ended = true;
                }
            }
            last_peak = peak;
        }
        if (recogniser && !batch.empty()) {
            const auto pcm = resample_16k(batch, rate);
            recogniser->session->feed(pcm);
        }
        (void)parts_.host.emit("voice-level", level_payload(last_peak));

        const auto limit = flags.dictation ? kDictationLimit : kCommandLimit;
        if (flags.stop)
            reason = "stopped";
        else if (flags.tapped && recogniser && recogniser->has_result())
            reason = "command";
        else if (speech_ended)
            reason = heard ? "sentence" : "silence";
        else if (clock.now() - start > nanoseconds(limit))
            reason = "time limit";
        if (!reason.empty()) break;
    }

    capture->stop = true;
    // The recording's length, without the wait for a late recogniser result.
    const double duration = std::chrono::duration<double>(clock.now() - start).count();
    std::vector<float> recording;
    {
        std::lock_guard lock(capture->samples_mutex);
        recording.swap(capture->samples);
    }
    (void)parts_.host.emit("voice-level", Json(0));

    std::optional<std::string> heard_text;
    if (recogniser) heard_text = finish_recogniser(*recogniser, clock);

    core::write_log(
        printed("voice: recorded %s %.1fs (+%.2fs before the press) at %u Hz loudest=%.3f "
                "loud_blocks=%d offline=%s command=%s",
                reason.c_str(), duration, std::chrono::duration<double>(pre_roll).count(),
                static_cast<unsigned>(rate), static_cast<double>(loudest), loud_blocks,
                recogniser ? "on" : "off", heard_text ? "true" : "false"));

    if (heard_text) return {ListenOutcome::Kind::text, *heard_text};
    if (loudest < kSilentMic) return {ListenOutcome::Kind::error, "silentMic"};
    if (loud_blocks >= kSpeechBlocks)
        return {ListenOutcome::Kind::wav, make_wav(resample_16k(recording, rate))};
    return {ListenOutcome::Kind::error, "noSpeech"};
}

// ---- Listening

bool Voice::begin_listen(const ListenRequest& request) {
    core::VoiceFlags& flags = parts_.flags;
    if (request.dictation && parts_.remember_front_window) parts_.remember_front_window();
    if (flags.busy.exchange(true)) return false;
    flags.stop = false;
    if (request.held && !flags.key_held) {
        core::write_log("voice: the key was let go before listening started");
        flags.stop = true;
    }
    flags.tapped = !request.held;
    flags.dictation = request.dictation;
    return true;
}

asio::awaitable<core::Reply> Voice::listen(ListenRequest request) {
    // The frame keeps the voice input alive; the blocking work takes plain
    // pointers only (a by-value copy in it is not released reliably).
    auto self = shared_from_this();
    std::vector<std::string> phrases =
        request.dictation ? std::vector<std::string>{} : request.commands;
    auto outcome =
        co_await local_ai::on_blocking(parts_.runtime.blocking(), [this, &request, &phrases] {
            std::optional<ListenOutcome> out;
            try {
                out = record_utterance(request.language, phrases);
            } catch (...) {
            }
            parts_.clock->leave();
            return out;
        });
    parts_.flags.busy = false;
    if (!outcome) co_return std::unexpected(std::string("mic"));
    co_return co_await finish_listen(std::move(request), std::move(*outcome));
}

asio::awaitable<core::Reply> Voice::finish_listen(ListenRequest request, ListenOutcome outcome) {
    if (outcome.kind == ListenOutcome::Kind::error) co_return std::unexpected(outcome.value);
    if (outcome.kind == ListenOutcome::Kind::text) {
        core::write_log("voice: command heard offline (" +
                        std::to_string(char_count(outcome.value)) + " chars)");
        co_return listen_reply(outcome.value, true, nullptr);
    }
    (void)parts_.host.emit("voice-thinking", nullptr);
    if (!local_model_installed() || !parts_.local_ai)
        co_return co_await gemini_path(request, outcome.value);
    core::Reply local = co_await local_path(request, outcome.value);
    if (local || !local.error().starts_with("ai: ")) co_return local;
    if (parts_.services && parts_.services->read_secret("gemini-api-key")) {
        core::write_log("voice: Tovel's AI failed, Gemini instead: " + local.error());
        co_return co_await gemini_path(request, outcome.value);
    }
    co_return local;
}

asio::awaitable<core::Reply> Voice::local_path(const ListenRequest& request,
                                               const std::string& wav) {
    const auto start = std::chrono::steady_clock::now();
    local_ai::LocalAi& ai = *parts_.local_ai;
    const settings::Settings copy = settings::settings_snapshot(ai.settings());
    std::string transcription;
    {
        auto lease = co_await local_ai::ensure_local_server(ai, copy, local_ai::default_model());
        if (!lease) co_return std::unexpected("ai: " + lease.error());
        const std::string prompt = local_prompt(request.language);
        for (const std::string& segment : wav_segments(wav)) {
            Json text = Json::object();
            text["type"] = "text";
            text["text"] = prompt;
            Json audio_data = Json::object();
            audio_data["data"] = core::encode_base64(segment);
            audio_data["format"] = "wav";
            Json audio = Json::object();
            audio["type"] = "input_audio";
            audio["input_audio"] = std::move(audio_data);
            Json message = Json::object();
            message["role"] = "user";
            message["content"] = Json::array({std::move(text), std::move(audio)});
            Json body = Json::object();
            body["messages"] = Json::array({std::move(message)});
            body["temperature"] = 0;
            body["max_tokens"] = 400;
            body["id_slot"] = 1;
            auto answer = co_await local_ai::local_ai_post(ai, 60s, lease->connection,
                                                           "/v1/chat/completions", std::move(body));
            if (!answer) co_return std::unexpected("ai: " + answer.error());
            std::string piece = openai_compat::openai_answer_text(*answer);
            if (piece.empty()) continue;
            if (!transcription.empty()) transcription += ' ';
            transcription += piece;
        }
    }
    const auto transcription_ms = ms_since(start);
    if (transcription.empty()) co_return std::unexpected(std::string("noSpeech"));

    const auto& u = request.understand;
    if (u && !request.dictation && !u->local_instruction.empty()) {
        auto answer = co_await understand_locally(transcription, u->local_instruction,
                                                  u->local_schema, false);
        if (!answer) co_return std::unexpected("ai: " + answer.error());
        if (answer->is_object()) (*answer)["texto"] = transcription;
        core::write_log("voice: understood by Tovel's AI as " + command_name(*answer) + " in " +
                        std::to_string(ms_since(start)) + " ms (" +
                        std::to_string(transcription_ms) + " to write it down)");
        co_return listen_reply(std::move(transcription), false, std::move(*answer));
    }
    core::write_log("voice: written down by Tovel's AI (" +
                    std::to_string(char_count(transcription)) + " chars) in " +
                    std::to_string(transcription_ms) + " ms");
    co_return listen_reply(std::move(transcription), false, nullptr);
}

asio::awaitable<core::Reply> Voice::gemini_path(const ListenRequest& request,
                                                const std::string& wav) {
    const auto start = std::chrono::steady_clock::now();
    const chat::Services& services = *parts_.services;
    if (!request.understand || request.dictation) {
        auto key = services.read_secret("gemini-api-key");
        if (!key) co_return std::unexpected("gemini: " + chat::missing_key_text());
        Json body = Json::object();
        body["systemInstruction"] = Json::object();
        body["systemInstruction"]["parts"] =
            Json::array({text_part(gemini_instruction(request.language, request.dictation))});
        Json turn = Json::object();
        turn["role"] = "user";
        turn["parts"] = Json::array({audio_part(wav), text_part("Transcribe this.")});
        body["contents"] = Json::array({std::move(turn)});
        body["generationConfig"] = Json::object();
        body["generationConfig"]["temperature"] = 0;
        const auto budget = request.dictation ? 30s : 15s;
        auto answer = co_await gemini::gemini_request_timed(services, budget, kVoiceGeminiModels,
                                                            std::move(*key), std::move(body));
        if (!answer) co_return std::unexpected("gemini: " + answer.error().text);
        std::string joined;
        const Json* parts = nullptr;
        try {
            parts = &answer->at(Json::json_pointer("/candidates/0/content/parts"));
        } catch (const Json::exception&) {
        }
        if (parts)
            for (const std::string& t : gemini::gemini_answer_text(*parts)) joined += t;
        std::string text(trim_quotes(joined));
        core::write_log("voice: transcribed " + std::to_string(wav.size()) +
                        " bytes of audio into " + std::to_string(char_count(text)) + " chars in " +
                        std::to_string(ms_since(start)) + " ms");
        if (text.empty()) co_return std::unexpected(std::string("noSpeech"));
        co_return listen_reply(std::move(text), false, nullptr);
    }
    Json parts = Json::array({audio_part(wav), text_part("Understand this command.")});
    auto answer = co_await gemini::gemini_structured(services, std::move(parts), kVoiceGeminiModels,
                                                     request.understand->instruction,
                                                     request.understand->schema);
    if (!answer) co_return std::unexpected("gemini: " + answer.error());
    std::string text;
    if (answer->is_object())
        if (auto t = answer->find("texto"); t != answer->end() && t->is_string())
            text = std::string(chat::trim_space(t->get<std::string>()));
    core::write_log("voice: understood " + std::to_string(wav.size()) + " bytes of audio as " +
                    command_name(*answer) + " in " + std::to_string(ms_since(start)) + " ms");
    if (text.empty()) co_return std::unexpected(std::string("noSpeech"));
    co_return listen_reply(std::move(text), false, std::move(*answer));
}

// ---- Understanding a sentence

asio::awaitable<std::expected<Json, std::string>> Voice::understand_locally(std::string sentence,
                                                                            std::string instruction,
                                                                            Json schema,
                                                                            bool typed) {
    local_ai::LocalAi& ai = *parts_.local_ai;
    const settings::Settings copy = settings::settings_snapshot(ai.settings());
    auto lease = co_await local_ai::ensure_local_server(ai, copy, local_ai::default_model());
    if (!lease) co_return std::unexpected(lease.error());

    const std::string user = (typed ? "The user typed this in the chat instead of saying it: \""
                                    : "The user said this out loud: \"") +
                             sentence + "\"";
    Json system = Json::object();
    system["role"] = "system";
    system["content"] = std::move(instruction);
    Json message = Json::object();
    message["role"] = "user";
    message["content"] = user;
    Json body = Json::object();
    body["messages"] = Json::array({std::move(system), std::move(message)});
    body["temperature"] = 0;
    body["max_tokens"] = 300;
    body["id_slot"] = 0;
    body["cache_prompt"] = true;
    Json format = Json::object();
    format["type"] = "json_schema";
    format["json_schema"] = Json::object();
    format["json_schema"]["name"] = "comando";
    format["json_schema"]["schema"] = local_schema(schema);
    body["response_format"] = std::move(format);

    auto answer = co_await local_ai::local_ai_post(ai, 60s, lease->connection,
                                                   "/v1/chat/completions", std::move(body));
    if (!answer) co_return std::unexpected(answer.error());
    auto parsed = core::parse_json(openai_compat::openai_answer_text(*answer));
    if (!parsed) co_return std::unexpected(core::tr(kNoAnswer));

    // Once per server start the command prompt's slot goes to its file; a
    // failed save leaves the next understanding to try again.
    if (!ai.exchange_command_slot_saved(true)) {
        Json save = Json::object();
        save["filename"] = local_ai::slot_file_name();
        auto saved = co_await local_ai::local_ai_post(ai, 30s, lease->connection,
                                                      "/slots/0?action=save", std::move(save));
        if (!saved) ai.set_command_slot_saved(false);
    }
    co_return std::move(*parsed);
}

asio::awaitable<std::expected<Json, std::string>> Voice::understand_typed(std::string text,
                                                                          Understand understand) {
    if (parts_.local_ai && local_model_installed() && !understand.local_instruction.empty()) {
        auto local = co_await understand_locally(text, understand.local_instruction,
                                                 understand.local_schema, true);
        if (local) {
            if (local->is_object()) (*local)["texto"] = text;
            co_return std::move(*local);
        }
        if (!parts_.services || !parts_.services->read_secret("gemini-api-key"))
            co_return std::unexpected("ai: " + local.error());
        core::write_log("voice: Tovel's AI failed on a typed command, Gemini instead: " +
                        local.error());
    }
    Json parts = Json::array(
        {text_part("The user typed this in the chat instead of saying it: \"" + text + "\"")});
    auto answer = co_await gemini::gemini_structured(
        *parts_.services, std::move(parts), kTypedGeminiModels, std::move(understand.instruction),
        std::move(understand.schema));
    if (!answer) co_return std::unexpected("gemini: " + answer.error());
    co_return std::move(*answer);
}

// ---- Commands

namespace {

template <class Task>
void answer_from(core::Runtime& runtime, Task task, core::Responder answer) {
    asio::co_spawn(runtime.executor(), std::move(task),
                   [answer = std::move(answer)](std::exception_ptr e, core::Reply r) {
                       if (e) return answer(std::unexpected(std::string("api: the task failed")));
                       answer(std::move(r));
                   });
}

asio::awaitable<core::Reply> understand_task(std::shared_ptr<Voice> voice, std::string text,
                                             Understand u) {
    auto r = co_await voice->understand_typed(std::move(text), std::move(u));
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return std::move(*r);
}

std::expected<ListenRequest, std::string> read_listen(const core::Invocation& inv) {
    ListenRequest r;
    auto language = core::arg<std::string>(inv, "language");
    if (!language) return std::unexpected(language.error());
    auto held = core::arg<bool>(inv, "held");
    if (!held) return std::unexpected(held.error());
    auto dictation = core::arg<bool>(inv, "dictation");
    if (!dictation) return std::unexpected(dictation.error());
    auto commands = core::arg<std::optional<Json>>(inv, "commands");
    if (!commands) return std::unexpected(commands.error());
    if (*commands) {
        if (!(*commands)->is_array())
            return std::unexpected(
                core::invalid_arg_error(inv.command, "commands", "expected a list of texts"));
        for (const Json& c : **commands) {
            if (!c.is_string())
                return std::unexpected(
                    core::invalid_arg_error(inv.command, "commands", "expected a list of texts"));
            r.commands.push_back(c.get<std::string>());
        }
    }
    auto understand = core::arg<std::optional<Json>>(inv, "understand");
    if (!understand) return std::unexpected(understand.error());
    if (*understand) {
        auto u = parse_understand(**understand);
        if (!u)
            return std::unexpected(core::invalid_arg_error(inv.command, "understand", u.error()));
        r.understand = std::move(*u);
    }
    r.language = std::move(*language);
    r.held = *held;
    r.dictation = *dictation;
    return r;
}

}  // namespace

std::vector<core::CommandSpec> command_rows(std::shared_ptr<Voice> voice) {
    using core::Invocation;
    using core::Responder;
    using core::Runs;
    std::vector<core::CommandSpec> rows;
    rows.push_back({"voice_listen", Runs::task, [voice](const Invocation& inv, Responder answer) {
                        auto request = read_listen(inv);
                        if (!request) return answer(std::unexpected(request.error()));
                        if (!voice->begin_listen(*request))
                            return answer(std::unexpected(std::string("busy")));
                        // The recording takes part in the audio clock from here, so
                        // that a virtual one does not run ahead of it.
                        voice->clock().enter();
                        answer_from(voice->runtime(), voice->listen(std::move(*request)),
                                    std::move(answer));
                    }});
    rows.push_back(
        {"voice_understand", Runs::task, [voice](const Invocation& inv, Responder answer) {
             auto text = core::arg<std::string>(inv, "text");
             if (!text) return answer(std::unexpected(text.error()));
             auto raw = core::arg<Json>(inv, "understand");
             if (!raw) return answer(std::unexpected(raw.error()));
             auto u = parse_understand(*raw);
             if (!u)
                 return answer(std::unexpected(
                     core::invalid_arg_error(inv.command, "understand", u.error())));
             answer_from(voice->runtime(), understand_task(voice, std::move(*text), std::move(*u)),
                         std::move(answer));
         }});
    rows.push_back({"voice_stop", Runs::main, [voice](const Invocation&, Responder answer) {
                        voice->flags().stop = true;
                        answer(Json(nullptr));
                    }});
    rows.push_back({"voice_tapped", Runs::main, [voice](const Invocation&, Responder answer) {
                        voice->flags().tapped = true;
                        answer(Json(nullptr));
                    }});
    return rows;
}

}  // namespace tovel::voice
