# Cross build of kissmenu.exe with Debian's MinGW-w64 compiler for 64-bit
# Windows (package g++-mingw-w64-x86-64):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KISSMENU_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${KISSMENU_MINGW_TRIPLE}-g++)
find_program(CMAKE_C_COMPILER NAMES ${KISSMENU_MINGW_TRIPLE}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${KISSMENU_MINGW_TRIPLE}-windres)

# The sanitizers have no MinGW runtime; a host cache or command line that
# asks for them must not reach this build.
set(KISSMENU_SANITIZE OFF CACHE BOOL "Sanitizers are not available for the Windows build" FORCE)
