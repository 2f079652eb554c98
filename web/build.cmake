# Settings of the web page's build (Emscripten), included by the top level in
# place of the system libraries. One thread: the engine's stream computes in
# the program's thread, so the page needs no SharedArrayBuffer and works
# from any static server.

# The portable kernel's pairs of doubles as WebAssembly's f64x2.
add_compile_options(-msimd128)

# Nothing to link for threads; GoogleTest is built without them.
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
