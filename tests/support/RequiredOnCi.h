#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

// True when the tests run on CI (the environment variable CI is set and not empty). There a
// test whose tools are missing must fail instead of skipping, so that a green run means
// every test ran.
inline bool OnCi() {
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

// Leaves the test because something it needs is missing: skipped on a developer's machine,
// failed on CI.
#define SKIP_UNLESS_ON_CI(reason)                                      \
    do {                                                               \
        if (OnCi())                                                    \
            FAIL() << reason << " (required on CI: install it there)"; \
        GTEST_SKIP() << reason;                                        \
    } while (0)
