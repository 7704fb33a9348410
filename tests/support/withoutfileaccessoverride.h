#pragma once

// Root reads and opens whatever it likes, so a test of "permission denied"
// proves nothing when run as root. For as long as this object lives, the
// calling thread gives up the capabilities that bypass file modes
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) from its effective set, so file
// modes apply to it as to any user; they stay permitted and come back when
// the object goes. Capabilities are per thread, so the rest of the process
// (I/O threads, other tests' threads) is not affected; the code under test
// must open the file on this thread.
//
// active() is false when the thread had no such capability to drop (a
// normal user, for whom modes apply anyway) and, with failed(), when the
// change was refused.

#include <sys/capability.h>

namespace testsupport {

class WithoutFileAccessOverride {
public:
    WithoutFileAccessOverride() {
        saved_ = cap_get_proc();
        if (saved_ == nullptr) {
            failed_ = true;
            return;
        }
        cap_flag_value_t override = CAP_CLEAR;
        cap_flag_value_t readSearch = CAP_CLEAR;
        cap_get_flag(saved_, CAP_DAC_OVERRIDE, CAP_EFFECTIVE, &override);
        cap_get_flag(saved_, CAP_DAC_READ_SEARCH, CAP_EFFECTIVE, &readSearch);
        if (override == CAP_CLEAR && readSearch == CAP_CLEAR) return;
        cap_t reduced = cap_dup(saved_);
        const cap_value_t drop[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
        failed_ = reduced == nullptr || cap_set_flag(reduced, CAP_EFFECTIVE, 2, drop, CAP_CLEAR) != 0 ||
                  cap_set_proc(reduced) != 0;
        active_ = !failed_;
        if (reduced != nullptr) cap_free(reduced);
    }
    ~WithoutFileAccessOverride() {
        if (active_) cap_set_proc(saved_);
        if (saved_ != nullptr) cap_free(saved_);
    }
    WithoutFileAccessOverride(const WithoutFileAccessOverride&) = delete;
    WithoutFileAccessOverride& operator=(const WithoutFileAccessOverride&) = delete;

    bool active() const { return active_; }
    bool failed() const { return failed_; }

private:
    cap_t saved_ = nullptr;
    bool active_ = false;
    bool failed_ = false;
};

}  // namespace testsupport
