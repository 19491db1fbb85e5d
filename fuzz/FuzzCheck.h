#pragma once

#include <cstdio>
#include <cstdlib>

// A property that failed ends the run, so libFuzzer keeps the input that broke it.
inline void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}
