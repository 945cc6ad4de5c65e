# A toolchain for the menu alone, linked statically against musl: musl-gcc
# (Debian's musl-tools) runs gcc with musl's headers, start files and C
# library. The menu uses no C++ library, so C++ sources see only the
# <cstddef> and <cstdint> that the project brings, and nothing needs
# exceptions or run-time type information.
#   cmake -S . -B build-musl -DCMAKE_TOOLCHAIN_FILE=cmake/musl-static.cmake -DBUILD_TESTING=OFF
#   cmake --build build-musl --target kissmenu
set(CMAKE_CXX_COMPILER musl-gcc)
set(CMAKE_CXX_FLAGS_INIT
  "-nostdinc++ -isystem ${CMAKE_CURRENT_LIST_DIR}/../platform/dos/include -fno-exceptions -fno-rtti")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
