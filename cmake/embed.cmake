# Embeds files into the executable as byte arrays: embed_files(<target> <symbol-prefix> files...)
# generates one source that defines `std::span<const unsigned char> <name>()` per file, named
# after the file (index.html -> embedded_index_html).
function(tavrino_embed_files target)
  set(out_cpp "${CMAKE_CURRENT_BINARY_DIR}/embedded_pages.cpp")
  set(inputs ${ARGN})
  # One argument for the script: a list's ";" would end the shell command.
  string(REPLACE ";" "|" inputs_arg "${inputs}")
  add_custom_command(
    OUTPUT "${out_cpp}"
    COMMAND ${CMAKE_COMMAND} -DOUT=${out_cpp} "-DINPUTS=${inputs_arg}" -P "${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake"
    DEPENDS ${inputs} "${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake"
    COMMENT "Embedding web pages"
    VERBATIM)
  target_sources(${target} PRIVATE "${out_cpp}")
endfunction()
