#include "platform/user_auth.h"

#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/library.h"

#ifndef TOVEL_PAM_SERVICE
#define TOVEL_PAM_SERVICE "tovel"
#endif

namespace tovel::platform {

namespace {

// Answers every hidden prompt with the password and every other prompt with
// nothing; PAM frees (and the modules wipe) what it is handed.
int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    const auto* password = static_cast<const std::string_view*>(data);
    auto* out = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!out) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style != PAM_PROMPT_ECHO_OFF) continue;
        char* copy = static_cast<char*>(std::malloc(password->size() + 1));
        if (!copy) {
            for (int j = 0; j < i; ++j)
                if (out[j].resp) {
                    explicit_bzero(out[j].resp, std::strlen(out[j].resp));
                    std::free(out[j].resp);
                }
            std::free(out);
            return PAM_BUF_ERR;
        }
        std::memcpy(copy, password->data(), password->size());
        copy[password->size()] = '\0';
        out[i].resp = copy;
    }
    *responses = out;
    return PAM_SUCCESS;
}

// PAM and what it brings are loaded on the first check, not at the start.
struct Pam {
    decltype(&::pam_start) pam_start;
#ifdef TOVEL_TEST_BUILD
    decltype(&::pam_start_confdir) pam_start_confdir;
#endif
    decltype(&::pam_authenticate) pam_authenticate;
    decltype(&::pam_acct_mgmt) pam_acct_mgmt;
    decltype(&::pam_end) pam_end;
};

std::expected<Pam, std::string> load_pam() {
    auto lib = Library::open("libpam.so.0");
    if (!lib) return std::unexpected(std::move(lib.error()));
    Pam f{};
    lib->bind(f.pam_start, "pam_start")
#ifdef TOVEL_TEST_BUILD
        .bind(f.pam_start_confdir, "pam_start_confdir")
#endif
        .bind(f.pam_authenticate, "pam_authenticate")
        .bind(f.pam_acct_mgmt, "pam_acct_mgmt")
        .bind(f.pam_end, "pam_end");
    if (lib->error()) return std::unexpected(*lib->error());
    return f;
}

const std::expected<Pam, std::string>& pam() {
    static const std::expected<Pam, std::string> loaded = load_pam();
    return loaded;
}

}  // namespace

std::optional<std::string> current_user_name() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return std::nullopt;
    return std::string(found->pw_name);
}

std::string_view user_auth_service() { return TOVEL_PAM_SERVICE; }

bool check_user_password(const std::string& user, std::string_view password) {
    // A password with a NUL byte cannot reach a module whole.
    if (user.empty() || password.find('\0') != std::string_view::npos) return false;
    // Without PAM no password can be checked: the check refuses.
    const auto& loaded = pam();
    if (!loaded) return false;
    const Pam& f = *loaded;
    const pam_conv conversation{converse, &password};
    pam_handle_t* handle = nullptr;
    const std::string service(user_auth_service());
    int started = PAM_ABORT;
#ifdef TOVEL_TEST_BUILD
    // Test builds may read the policy from a folder of the test's own, so the
    // whole program can be checked against a test password file.
    if (const char* dir = std::getenv("TOVEL_TEST_PAM_CONFDIR"); dir && *dir) {
        started = f.pam_start_confdir(service.c_str(), user.c_str(), &conversation, dir, &handle);
    } else
#endif
        started = f.pam_start(service.c_str(), user.c_str(), &conversation, &handle);
    if (started != PAM_SUCCESS) return false;
    int status = f.pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (status == PAM_SUCCESS) status = f.pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    f.pam_end(handle, status);
    return status == PAM_SUCCESS;
}

}  // namespace tovel::platform
