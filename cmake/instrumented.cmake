# SPDX-License-Identifier: Apache-2.0
# Initial cache for the builds that only run under a sanitizer or a fuzzer
# (`cmake -C cmake/instrumented.cmake ...`): -O1 -g1 instead of
# RelWithDebInfo's -O2 -g. On Zen 3 the g++ ASan+UBSan build took 7 CPU-
# minutes instead of 17 (the search kernels 43 s instead of 110 s for AVX2),
# and its tests ran no slower. Every access is still instrumented, and -g1
# keeps the line tables: a report still names the file and line of each
# frame, inlined ones included. FORCE, so a tree configured before takes it.
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG" CACHE STRING
    "Flags of the instrumented builds" FORCE)
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG" CACHE STRING
    "Flags of the instrumented builds" FORCE)
