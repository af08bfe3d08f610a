# Packs files into a generated C++ source with the host tool zafro-embed (tools/embed).
# zafro_embed(OUTPUT file.cpp FUNCTION ns::name ROOT dir [FILES f...] [DEPENDS d...])
# A cross build runs a host build of the tool instead, given as ZAFRO_EMBED_EXECUTABLE.
set(ZAFRO_EMBED_EXECUTABLE "" CACHE FILEPATH "zafro-embed built for the build machine (cross builds)")
if(CMAKE_CROSSCOMPILING AND NOT ZAFRO_EMBED_EXECUTABLE)
    message(FATAL_ERROR "A cross build needs -DZAFRO_EMBED_EXECUTABLE=<zafro-embed built for this machine>")
endif()
function(zafro_embed)
    cmake_parse_arguments(ARG "" "OUTPUT;FUNCTION;ROOT" "FILES;DEPENDS" ${ARGN})
    set(tool zafro-embed)
    if(ZAFRO_EMBED_EXECUTABLE)
        set(tool ${ZAFRO_EMBED_EXECUTABLE})
    endif()
    add_custom_command(
        OUTPUT ${ARG_OUTPUT}
        COMMAND ${tool} ${ARG_OUTPUT} ${ARG_FUNCTION} ${ARG_ROOT} ${ARG_FILES}
        DEPENDS ${tool} ${ARG_DEPENDS}
        COMMENT "Embedding ${ARG_ROOT}"
        VERBATIM)
endfunction()
