#pragma once

// Makes file permission bits count for the calling thread, so that permission tests mean the same
// under root as under an ordinary user.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lumaret::test_support {

// As root, the capabilities that override permission bits (CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH) are dropped from the thread's effective set for the object's lifetime.
// Credentials are per thread on Linux, so the code under test must then run on this thread. Without
// root it changes nothing. Not `active` when the bits cannot be made to count.
class PermissionsEnforced {
public:
    PermissionsEnforced() {
        if (::geteuid() != 0) {
            active_ = true;
            return;
        }
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        if (::syscall(SYS_capset, &header_, reduced) != 0) return;
        dropped_ = true;
        active_ = true;
    }
    ~PermissionsEnforced() {
        if (dropped_) (void)::syscall(SYS_capset, &header_, saved_);
    }
    PermissionsEnforced(const PermissionsEnforced&) = delete;
    PermissionsEnforced& operator=(const PermissionsEnforced&) = delete;
    bool active() const { return active_; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
    bool active_ = false;
};

}  // namespace lumaret::test_support
