#pragma once

#include <unistd.h>

#include <cstdio>
#include <iostream>

// The end of a program that has done its work: its files are settled and its result is
// written. What is left is memory and mappings, which the system takes back at once; the
// libraries' own teardown at exit (static destructors, exit handlers, and Qt's objects once a
// window was shown) frees the same memory piece by piece, milliseconds the caller waits on.
namespace velk::process_exit {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELK_CHECKED_AT_EXIT 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELK_CHECKED_AT_EXIT 1
#endif

// Whether the teardown may be skipped: not under the address or thread sanitizer, which
// check for leaks and races at exit.
#ifdef VELK_CHECKED_AT_EXIT
inline constexpr bool skipsTeardown = false;
#else
inline constexpr bool skipsTeardown = true;
#endif
#undef VELK_CHECKED_AT_EXIT

// Flushes the standard streams and ends the process with `status` without the teardown;
// where `skipsTeardown` is false it returns, and the program ends as usual.
inline void endWithoutTeardown(int status) {
    if constexpr (skipsTeardown) {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        ::_exit(status);
    }
}

}  // namespace velk::process_exit
