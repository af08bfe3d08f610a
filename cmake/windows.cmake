# What the Windows cross build needs beyond the toolchain: the libraries found inside the mingw prefix,
# the Windows FFmpeg as the sidecar, the executable resources and the Windows-only tests.
enable_language(RC)

# The static PCRE2 must not be declared dllimport.
add_compile_definitions(PCRE2_STATIC)

# nlohmann_json is header-only: a folder holding only a link to its headers, so the host's /usr/include
# (whose C library headers would shadow mingw's) never reaches the compiler.
if(NOT TARGET nlohmann_json::nlohmann_json)
    set(zafro_json_root ${CMAKE_BINARY_DIR}/windows-deps/nlohmann_json)
    file(MAKE_DIRECTORY ${zafro_json_root}/include)
    file(CREATE_LINK /usr/include/nlohmann ${zafro_json_root}/include/nlohmann SYMBOLIC)
    file(WRITE ${zafro_json_root}/nlohmann_jsonConfig.cmake
         "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
         "    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
         "    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES\n"
         "        INTERFACE_INCLUDE_DIRECTORIES \"${zafro_json_root}/include\")\n"
         "endif()\n")
    # Debian's version file depends on nothing but the version it states.
    file(COPY /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake DESTINATION ${zafro_json_root})
    set(nlohmann_json_DIR ${zafro_json_root} CACHE PATH "nlohmann_json for the Windows build" FORCE)
    # The find root path would re-root this folder; it is outside the mingw prefix on purpose.
    list(APPEND CMAKE_FIND_ROOT_PATH ${zafro_json_root})
endif()

# PCRE2 built for mingw by tools/setup-windows.sh, found through its own pkg-config file.
set(ENV{PKG_CONFIG_LIBDIR} ${ZAFRO_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The sidecar must be a Windows FFmpeg; the host's /usr/bin/ffmpeg is only a default for Linux builds.
if(ZAFRO_FFMPEG STREQUAL "/usr/bin/ffmpeg")
    if(DEFINED ENV{ZAFRO_WINDOWS_CACHE})
        set(zafro_windows_ffmpeg $ENV{ZAFRO_WINDOWS_CACHE}/ffmpeg/ffmpeg.exe)
    else()
        set(zafro_windows_ffmpeg $ENV{HOME}/.cache/zafro-windows/ffmpeg/ffmpeg.exe)
    endif()
    set(ZAFRO_FFMPEG ${zafro_windows_ffmpeg} CACHE FILEPATH
        "FFmpeg executable placed beside our binaries as the sidecar" FORCE)
endif()
if(NOT EXISTS ${ZAFRO_FFMPEG})
    message(FATAL_ERROR "No Windows FFmpeg at ${ZAFRO_FFMPEG}: run tools/setup-windows.sh")
endif()

add_subdirectory(${PROJECT_SOURCE_DIR}/resources/windows ${CMAKE_BINARY_DIR}/resources/windows)
