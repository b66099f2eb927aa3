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

#include "platform/library.h"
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

// The decoder and its base library are loaded when speech is first heard, not
// at the start: they bring the linear algebra and Fortran runtimes.
// clang-format off
#define TOVEL_SPHINXBASE_FUNCTIONS(X)                                                              \
    X(logmath_exp) X(cmd_ln_init) X(cmd_ln_free_r) X(cmd_ln_float_r) X(jsgf_parse_string)          \
    X(jsgf_get_public_rule) X(jsgf_build_fsg) X(jsgf_grammar_free) X(fsg_model_free)
#define TOVEL_POCKETSPHINX_FUNCTIONS(X)                                                            \
    X(ps_args) X(ps_init) X(ps_free) X(ps_get_config) X(ps_get_logmath) X(ps_set_fsg)              \
    X(ps_set_search) X(ps_start_utt) X(ps_process_raw) X(ps_get_in_speech) X(ps_end_utt)           \
    X(ps_get_hyp) X(ps_get_prob)
// clang-format on

struct Sphinx {
#define TOVEL_SPHINX_POINTER(name) decltype(&::name) name = nullptr;
    TOVEL_SPHINXBASE_FUNCTIONS(TOVEL_SPHINX_POINTER)
    TOVEL_POCKETSPHINX_FUNCTIONS(TOVEL_SPHINX_POINTER)
#undef TOVEL_SPHINX_POINTER
};

std::expected<Sphinx, std::string> load_sphinx() {
    Sphinx f;
    auto base = Library::open("libsphinxbase.so.3");
    if (!base) return std::unexpected(std::move(base.error()));
#define TOVEL_SPHINX_BIND(name) base->bind(f.name, #name);
    TOVEL_SPHINXBASE_FUNCTIONS(TOVEL_SPHINX_BIND)
#undef TOVEL_SPHINX_BIND
    if (base->error()) return std::unexpected(*base->error());
    auto decoder = Library::open("libpocketsphinx.so.3");
    if (!decoder) return std::unexpected(std::move(decoder.error()));
#define TOVEL_SPHINX_BIND(name) decoder->bind(f.name, #name);
    TOVEL_POCKETSPHINX_FUNCTIONS(TOVEL_SPHINX_BIND)
#undef TOVEL_SPHINX_BIND
    if (decoder->error()) return std::unexpected(*decoder->error());
    return f;
}
#undef TOVEL_SPHINXBASE_FUNCTIONS
#undef TOVEL_POCKETSPHINX_FUNCTIONS

const std::expected<Sphinx, std::string>& sphinx() {
    static const std::expected<Sphinx, std::string> loaded = load_sphinx();
    return loaded;
}

SpeechConfidence confidence_of(double posterior) {
    if (posterior >= kHighPosterior) return SpeechConfidence::High;
    if (posterior >= kMediumPosterior) return SpeechConfidence::Medium;
    return SpeechConfidence::Low;
}

class PocketSession : public SpeechSession {
  public:
    PocketSession(const Sphinx& f, ps_decoder_t* ps,
                  std::vector<std::pair<std::string, std::string>> phrases, SpeechHandlers handlers)
        : f_(f), ps_(ps), phrases_(std::move(phrases)), handlers_(std::move(handlers)) {
        f_.ps_start_utt(ps_);
    }
    ~PocketSession() override {
        stop();
        f_.ps_free(ps_);
    }

    void feed(std::span<const std::int16_t> samples) override {
        std::lock_guard lock(m_);
        if (stopped_ || samples.empty()) return;
        f_.ps_process_raw(ps_, samples.data(), samples.size(), FALSE, FALSE);
        const bool in_speech = f_.ps_get_in_speech(ps_) != 0;
        if (was_in_speech_ && !in_speech) {
            f_.ps_end_utt(ps_);
            report();
            f_.ps_start_utt(ps_);
        }
        was_in_speech_ = in_speech;
    }

    void stop() override {
        std::lock_guard lock(m_);
        if (stopped_) return;
        stopped_ = true;
        f_.ps_end_utt(ps_);
        if (was_in_speech_) report();
        if (handlers_.on_completed) handlers_.on_completed();
    }

  private:
    void report() {
        std::int32_t score = 0;
        const char* hyp = f_.ps_get_hyp(ps_, &score);
        if (hyp == nullptr || *hyp == '\0') return;
        const std::string heard = grammar_form(hyp);
        const double posterior = f_.logmath_exp(f_.ps_get_logmath(ps_), f_.ps_get_prob(ps_));
        for (const auto& [form, phrase] : phrases_) {
            if (form != heard) continue;
            if (handlers_.on_result)
                handlers_.on_result({phrase, confidence_of(posterior), SpeechStatus::Success});
            return;
        }
    }

    const Sphinx& f_;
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
        const auto& loaded = sphinx();
        if (!loaded) return std::unexpected(kSpeechFail);
        const Sphinx& f = *loaded;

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
            f.cmd_ln_init(nullptr, f.ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(),
                          "-logfn", "/dev/null", "-bestpath", "yes", nullptr);
        if (config == nullptr) return std::unexpected(kSpeechFail);
        ps_decoder_t* ps = f.ps_init(config);
        f.cmd_ln_free_r(config);
        if (ps == nullptr) return std::unexpected(kSpeechFail);
        // A word outside the dictionary makes the grammar fail. The grammar is
        // built here rather than by the decoder, which keeps its parse.
        bool compiled = false;
        if (jsgf_t* jsgf = f.jsgf_parse_string(grammar.c_str(), nullptr)) {
            if (jsgf_rule_t* rule = f.jsgf_get_public_rule(jsgf)) {
                const float weight =
                    static_cast<float>(f.cmd_ln_float_r(f.ps_get_config(ps), "-lw"));
                if (fsg_model_t* fsg = f.jsgf_build_fsg(jsgf, rule, f.ps_get_logmath(ps), weight)) {
                    compiled = f.ps_set_fsg(ps, "commands", fsg) >= 0 &&
                               f.ps_set_search(ps, "commands") >= 0;
                    f.fsg_model_free(fsg);
                }
            }
            f.jsgf_grammar_free(jsgf);
        }
        if (!compiled) {
            f.ps_free(ps);
            return std::unexpected(kSpeechCompileFailed);
        }
        return std::make_unique<PocketSession>(f, ps, std::move(forms), std::move(handlers));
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
