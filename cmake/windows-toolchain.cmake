# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model: std::thread, std::mutex and
# std::future need it), programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZAFRO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZAFRO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZAFRO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ZAFRO_MINGW}-windres)

# PCRE2 and GoogleTest built for mingw by tools/setup-windows.sh.
if(NOT ZAFRO_WINDOWS_DEPS)
    if(DEFINED ENV{ZAFRO_WINDOWS_CACHE})
        set(ZAFRO_WINDOWS_DEPS $ENV{ZAFRO_WINDOWS_CACHE}/prefix)
    else()
        set(ZAFRO_WINDOWS_DEPS $ENV{HOME}/.cache/zafro-windows/prefix)
    endif()
endif()
set(ZAFRO_WINDOWS_DEPS ${ZAFRO_WINDOWS_DEPS} CACHE PATH "Prefix of the libraries built for mingw")

set(CMAKE_FIND_ROOT_PATH /usr/${ZAFRO_MINGW} ${ZAFRO_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: no libstdc++, libgcc or winpthread DLL to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Unoptimised static links fail with mingw's g++ 12 in C++23 (std::type_info::operator== defined twice).
if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type")
endif()
