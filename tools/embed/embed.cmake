# Packs files into a generated C++ source with the host tool zafro-embed (tools/embed).
# zafro_embed(OUTPUT file.cpp FUNCTION ns::name ROOT dir [FILES f...] [DEPENDS d...])
function(zafro_embed)
    cmake_parse_arguments(ARG "" "OUTPUT;FUNCTION;ROOT" "FILES;DEPENDS" ${ARGN})
    add_custom_command(
        OUTPUT ${ARG_OUTPUT}
        COMMAND zafro-embed ${ARG_OUTPUT} ${ARG_FUNCTION} ${ARG_ROOT} ${ARG_FILES}
        DEPENDS zafro-embed ${ARG_DEPENDS}
        COMMENT "Embedding ${ARG_ROOT}"
        VERBATIM)
endfunction()
