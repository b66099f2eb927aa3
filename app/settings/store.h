#pragma once
// The settings held in memory for the whole run (owned by the shared state),
// with the ordered writer of settings.json and the change event.
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "core/host.h"
#include "settings/settings.h"

namespace tovel::settings {

class SettingsStore {
  public:
    explicit SettingsStore(Settings initial) : current_(std::move(initial)) {}
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // A copy of the current record, taken under the lock.
    Settings snapshot() const {
        std::lock_guard lock(mutex_);
        return current_;
    }

    // Runs `look` on the current record under the lock; for a quick look only.
    template <class F>
    auto read(F&& look) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(look)(std::as_const(current_));
    }

    // A copy of the record as one change left it, with the change's place
    // among all changes.
    struct Change {
        Settings record;
        std::uint64_t generation = 0;
    };

    // Runs `edit` on the record under the lock and returns the copy to write
    // and announce once the lock is released.
    template <class F>
    Change change(F&& edit) {
        std::lock_guard lock(mutex_);
        std::forward<F>(edit)(current_);
        return {current_, ++generation_};
    }

    // Runs `edit` on a copy of the record and writes that copy to
    // settings.json; only a copy that was written becomes the record. The
    // lock is held through the write, so no other change comes between.
    template <class F>
    std::expected<Change, std::error_code> change_written(F&& edit) {
        std::lock_guard lock(mutex_);
        Change next{current_, generation_ + 1};
        std::forward<F>(edit)(next.record);
        if (const std::error_code ec = write(next)) return std::unexpected(ec);
        current_ = next.record;
        generation_ = next.generation;
        return next;
    }

    // Writes a change's copy to settings.json, one writer at a time. A copy
    // older than one already written is left out (and is no failure), so the
    // file never goes back to an earlier state.
    std::error_code write(const Change& change);

    // Writes the copy, logging a failure as "could not save settings: ...",
    // then announces it with settings-changed when `host` is given. A copy
    // older than one already announced is not announced again, so the pages
    // never go back to an earlier state either.
    std::error_code save(const Change& change, core::Host* host);

    // Announces the copy with settings-changed unless a later one was announced.
    void announce(const Change& change, core::Host& host);

  private:
    std::error_code write_locked(const Change& change);

    mutable std::mutex mutex_;
    Settings current_;
    std::uint64_t generation_ = 0;

    std::mutex write_mutex_;
    std::uint64_t written_ = 0;    // generation of the copy last written
    std::uint64_t announced_ = 0;  // generation of the copy last announced
};

// Background work's own copy of the current record.
inline Settings settings_snapshot(const SettingsStore& store) { return store.snapshot(); }

// Sends settings-changed with the whole record to every page.
std::expected<void, std::string> emit_settings_changed(core::Host& host, const Settings& record);

}  // namespace tovel::settings
