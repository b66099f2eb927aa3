#pragma once
// A minisign key pair of a test's own (unencrypted), made and used with
// Debian's minisign: the public key as the updater takes it, and signatures of
// files in both forms as the update manifest carries them.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "core/base64.h"

namespace tovel::test {

class MinisignKeys {
  public:
    // Makes the pair in `dir`; check ok() before use.
    explicit MinisignKeys(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        ok_ = run("minisign -G -W -f -p " + quoted(pub()) + " -s " + quoted(sec()));
    }

    bool ok() const { return ok_; }
    std::filesystem::path pub() const { return dir_ / "test.pub"; }
    std::filesystem::path sec() const { return dir_ / "test.key"; }
    // The public-key file as base64: what the updater's configuration holds.
    std::string pubkey() const { return core::encode_base64(slurp(pub())); }

    // The base64 of the signature file of `file`, legacy or prehashed; nothing
    // when minisign failed. The signature file is left beside the file.
    std::optional<std::string> sign(const std::filesystem::path& file, bool legacy,
                                    const std::string& trusted = "tovel test package") const {
        const std::filesystem::path sig = file.string() + ".minisig";
        std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(sec()) + " -m " +
                          quoted(file) + " -x " + quoted(sig) + " -t " + quoted(trusted);
        if (!run(cmd)) return std::nullopt;
        return core::encode_base64(slurp(sig));
    }

    // minisign's own verdict on a file and its signature file.
    bool verifies(const std::filesystem::path& file) const {
        return run("minisign -V -q -p " + quoted(pub()) + " -m " + quoted(file) + " -x " +
                   quoted(file.string() + ".minisig"));
    }

    static std::string slurp(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

  private:
    static std::string quoted(const std::filesystem::path& p) {
        std::string out = "'";
        for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }
    static bool run(const std::string& cmd) { return std::system((cmd + " </dev/null >/dev/null 2>&1").c_str()) == 0; }

    std::filesystem::path dir_;
    bool ok_ = false;
};

}  // namespace tovel::test
