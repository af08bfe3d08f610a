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

# zlib linked into our executables: its import library would make them need a zlib1.dll no Windows has.
find_library(ZAFRO_ZLIB_STATIC NAMES libz.a)
if(NOT ZAFRO_ZLIB_STATIC)
    message(FATAL_ERROR "No static zlib for mingw (libz.a): run tools/setup-windows.sh")
endif()
set(ZLIB_LIBRARY_RELEASE ${ZAFRO_ZLIB_STATIC} CACHE FILEPATH "Static zlib for the Windows build" FORCE)
set(ZLIB_LIBRARY ${ZAFRO_ZLIB_STATIC} CACHE FILEPATH "Static zlib for the Windows build" FORCE)

# The sidecar must be a Windows FFmpeg, the one tools/build-windows-ffmpeg.sh cross-builds from Debian's
# source; the host's /usr/bin/ffmpeg is only a default for Linux builds.
# Followed again at each configure while it is the default, so a new Debian version or build is picked up; a
# build folder still naming the former downloaded sidecar moves to it too.
if(ZAFRO_FFMPEG STREQUAL "/usr/bin/ffmpeg" OR ZAFRO_FFMPEG STREQUAL ZAFRO_FFMPEG_DEFAULT
   OR ZAFRO_FFMPEG MATCHES "/zafro-windows/ffmpeg/ffmpeg\\.exe$")
    execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/tools/build-windows-ffmpeg.sh --path
                    OUTPUT_VARIABLE zafro_windows_ffmpeg_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "tools/build-windows-ffmpeg.sh --path failed")
    endif()
    set(ZAFRO_FFMPEG ${zafro_windows_ffmpeg_dir}/ffmpeg.exe CACHE FILEPATH
        "FFmpeg executable placed beside our binaries as the sidecar" FORCE)
    set(ZAFRO_FFMPEG_DEFAULT ${ZAFRO_FFMPEG} CACHE INTERNAL "")
endif()
if(NOT EXISTS ${ZAFRO_FFMPEG})
    message(FATAL_ERROR "No Windows FFmpeg at ${ZAFRO_FFMPEG}: run tools/setup-windows.sh")
endif()

add_subdirectory(${PROJECT_SOURCE_DIR}/resources/windows ${CMAKE_BINARY_DIR}/resources/windows)
