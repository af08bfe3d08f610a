# The application, the tests and the command host all look for `ffmpeg` beside their own executable.
set(ZAFRO_SIDECAR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/ffmpeg${CMAKE_EXECUTABLE_SUFFIX})
add_custom_command(
    OUTPUT ${ZAFRO_SIDECAR}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    COMMAND ${CMAKE_COMMAND} -E copy ${ZAFRO_FFMPEG} ${ZAFRO_SIDECAR}
    DEPENDS ${ZAFRO_FFMPEG}
    COMMENT "Placing the FFmpeg sidecar beside our binaries")
add_custom_target(sidecar ALL DEPENDS ${ZAFRO_SIDECAR})

function(zafro_needs_sidecar target)
    add_dependencies(${target} sidecar)
endfunction()
