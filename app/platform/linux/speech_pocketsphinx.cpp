// The offline phrase recogniser on pocketsphinx: the phrases become a JSGF
// grammar, the decoder hears one utterance at a time (its voice-activity
// detection tells where one ends), and the posterior of the best hypothesis
// is the result's confidence.
#include <jsgf.h>
#include <pocketsphinx.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/speech.h"

namespace tovel::platform {

namespace {

namespace fs = std::filesystem;

// Posterior probabilities of the best hypothesis that make a result High or
// Medium; below Medium it is Low (and dropped by the listener).
constexpr double kHighPosterior = 0.6;
constexpr double kMediumPosterior = 0.3;

// The words a grammar may hold: lower-case letters, digits and apostrophes.
std::string grammar_form(std::string_view phrase) {
    std::string out;
    bool blank = true;
    for (unsigned char c : phrase) {
        if (std::isalnum(c) || c == '\'' || c >= 0x80) {
            out.push_back(static_cast<char>(std::tolower(c)));
            blank = false;
        } else if (!blank) {
            out.push_back(' ');
            blank = true;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

SpeechConfidence confidence_of(double posterior) {
    if (posterior >= kHighPosterior) return SpeechConfidence::High;
    if (posterior >= kMediumPosterior) return SpeechConfidence::Medium;
    return SpeechConfidence::Low;
}

class PocketSession : public SpeechSession {
  public:
    PocketSession(ps_decoder_t* ps, std::vector<std::pair<std::string, std::string>> phrases,
                  SpeechHandlers handlers)
        : ps_(ps), phrases_(std::move(phrases)), handlers_(std::move(handlers)) {
        ps_start_utt(ps_);
    }
    ~PocketSession() override {
        stop();
        ps_free(ps_);
    }

    void feed(std::span<const std::int16_t> samples) override {
        std::lock_guard lock(m_);
        if (stopped_ || samples.empty()) return;
        ps_process_raw(ps_, samples.data(), samples.size(), FALSE, FALSE);
        const bool in_speech = ps_get_in_speech(ps_) != 0;
        if (was_in_speech_ && !in_speech) {
            ps_end_utt(ps_);
            report();
            ps_start_utt(ps_);
        }
        was_in_speech_ = in_speech;
    }

    void stop() override {
        std::lock_guard lock(m_);
        if (stopped_) return;
        stopped_ = true;
        ps_end_utt(ps_);
        if (was_in_speech_) report();
        if (handlers_.on_completed) handlers_.on_completed();
    }

  private:
    void report() {
        std::int32_t score = 0;
        const char* hyp = ps_get_hyp(ps_, &score);
        if (hyp == nullptr || *hyp == '\0') return;
        const std::string heard = grammar_form(hyp);
        const double posterior = logmath_exp(ps_get_logmath(ps_), ps_get_prob(ps_));
        for (const auto& [form, phrase] : phrases_) {
            if (form != heard) continue;
            if (handlers_.on_result)
                handlers_.on_result({phrase, confidence_of(posterior), SpeechStatus::Success});
            return;
        }
    }

    std::mutex m_;
    ps_decoder_t* ps_;
    std::vector<std::pair<std::string, std::string>> phrases_;  // grammar form, the page's text
    SpeechHandlers handlers_;
    bool was_in_speech_ = false;
    bool stopped_ = false;
};

class PocketRecogniser : public SpeechRecogniser {
  public:
    explicit PocketRecogniser(SpeechModelFolders folders) : folders_(std::move(folders)) {}

    std::expected<std::unique_ptr<SpeechSession>, std::uint32_t> start(
        std::string_view language, std::span<const std::string> phrases,
        SpeechHandlers handlers) override {
        std::optional<fs::path> model;
        for (const fs::path& root : folders_.roots) {
            std::error_code ec;
            const fs::path dir = root / std::string(language);
            if (fs::is_directory(dir / "acoustic", ec) &&
                fs::is_regular_file(dir / "dictionary.dict", ec)) {
                model = dir;
                break;
            }
        }
        if (!model) return std::unexpected(kSpeechUnsupportedLanguage);

        std::vector<std::pair<std::string, std::string>> forms;
        std::string grammar = "#JSGF V1.0;\ngrammar tovel;\npublic <command> = ";
        for (const std::string& phrase : phrases) {
            std::string form = grammar_form(phrase);
            if (form.empty()) continue;
            grammar += (forms.empty() ? "" : " | ") + form;
            forms.emplace_back(std::move(form), phrase);
        }
        grammar += ";\n";
        if (forms.empty()) return std::unexpected(kSpeechCompileFailed);

        const std::string hmm = (*model / "acoustic").string();
        const std::string dict = (*model / "dictionary.dict").string();
        cmd_ln_t* config =
            cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(),
                        "-logfn", "/dev/null", "-bestpath", "yes", nullptr);
        if (config == nullptr) return std::unexpected(kSpeechFail);
        ps_decoder_t* ps = ps_init(config);
        cmd_ln_free_r(config);
        if (ps == nullptr) return std::unexpected(kSpeechFail);
        // A word outside the dictionary makes the grammar fail. The grammar is
        // built here rather than by the decoder, which keeps its parse.
        bool compiled = false;
        if (jsgf_t* jsgf = jsgf_parse_string(grammar.c_str(), nullptr)) {
            if (jsgf_rule_t* rule = jsgf_get_public_rule(jsgf)) {
                const float weight = static_cast<float>(cmd_ln_float32_r(ps_get_config(ps), "-lw"));
                if (fsg_model_t* fsg = jsgf_build_fsg(jsgf, rule, ps_get_logmath(ps), weight)) {
                    compiled =
                        ps_set_fsg(ps, "commands", fsg) >= 0 && ps_set_search(ps, "commands") >= 0;
                    fsg_model_free(fsg);
                }
            }
            jsgf_grammar_free(jsgf);
        }
        if (!compiled) {
            ps_free(ps);
            return std::unexpected(kSpeechCompileFailed);
        }
        return std::make_unique<PocketSession>(ps, std::move(forms), std::move(handlers));
    }

  private:
    SpeechModelFolders folders_;
};

}  // namespace

SpeechModelFolders default_speech_model_folders() {
    SpeechModelFolders f;
    if (const char* local = std::getenv("LOCALAPPDATA"); local && *local)
        f.roots.push_back(fs::path(local) / "br.haldenvoss.tovel" / "speech");
    else if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        f.roots.push_back(fs::path(data) / "br.haldenvoss.tovel" / "speech");
    else if (const char* home = std::getenv("HOME"); home && *home)
        f.roots.push_back(fs::path(home) / ".local" / "share" / "br.haldenvoss.tovel" / "speech");
    f.roots.push_back("/usr/share/tovel/speech");
    return f;
}

std::unique_ptr<SpeechRecogniser> pocketsphinx_recogniser(SpeechModelFolders folders) {
    return std::make_unique<PocketRecogniser>(std::move(folders));
}

}  // namespace tovel::platform
