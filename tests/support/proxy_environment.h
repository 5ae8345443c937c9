#pragma once

// Tests talk to servers on this machine; a proxy set in the developer's environment must not stand
// in between, so fixtures clear the proxy variables libcurl reads before they connect.

#include <cstdlib>

namespace lumaret::test_support {

inline void clear_proxy_environment() {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::unsetenv(name);
    }
}

}  // namespace lumaret::test_support
