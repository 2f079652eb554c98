# Settings of the web page's build (Emscripten), included by the top level in
# place of the system libraries. Two builds of the page's programs: this one
# on one thread (the engine's stream computes in the program's thread), for a
# page without cross-origin isolation and for the tests under node; and, as a
# build of its own, one with threads (FRACTALS_WEB_THREADS).

# The portable kernel's pairs of doubles as WebAssembly's f64x2.
add_compile_options(-msimd128)

# The threaded page (FRACTALS_WEB_THREADS, a build of its own inside the web
# build, web/CMakeLists.txt): every file compiled for WebAssembly threads,
# whose memory is shared between the page's workers.
option(FRACTALS_WEB_THREADS "Build the page's programs with WebAssembly threads" OFF)
if(FRACTALS_WEB_THREADS)
  add_compile_options(-pthread)
  add_link_options(-pthread)
endif()

# Nothing more to link for threads; GoogleTest is built without them.
add_library(Threads::Threads INTERFACE IMPORTED)
set(Threads_FOUND TRUE)
set(CMAKE_THREAD_LIBS_INIT "")
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)

# Programs and tests run under node (the driver's generator, the tests, the
# benchmark) read and write the real files, and compile their module at once:
# emscripten 3.1.6's asynchronous start fetches the .wasm by its name, which
# node 18 and newer cannot.
set(FRACTALS_WEB_NODE_LINK -sENVIRONMENT=node -sNODERAWFS=1 -sWASM_ASYNC_COMPILATION=0
    -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1)

# What emscripten 3.1.6 lacks: std::bit_cast, a thread call, and zlib's CRC-32.
add_compile_options("SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/compat/bit_cast.h"
                    "SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/compat/pthread_np.h")
include_directories(SYSTEM ${CMAKE_CURRENT_LIST_DIR}/compat)
