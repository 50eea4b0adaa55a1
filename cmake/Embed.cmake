# zv_embed(TARGET <target> FILE <path> SYMBOL <name>)
# Links the bytes of FILE into TARGET as `extern "C" const unsigned char NAME[]`,
# with NAME_end marking the end. The file is read at build time, and the object is
# rebuilt when it changes.
function(zv_embed)
  cmake_parse_arguments(ARG "" "TARGET;FILE;SYMBOL" "" ${ARGN})
  get_filename_component(file "${ARG_FILE}" ABSOLUTE)
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/embed_${ARG_SYMBOL}.S")
  file(WRITE "${asm}.in"
    ".section .rodata\n"
    ".global ${ARG_SYMBOL}\n"
    ".global ${ARG_SYMBOL}_end\n"
    ".balign 16\n"
    "${ARG_SYMBOL}:\n"
    ".incbin \"${file}\"\n"
    "${ARG_SYMBOL}_end:\n"
    ".byte 0\n"
    ".section .note.GNU-stack,\"\",@progbits\n")
  configure_file("${asm}.in" "${asm}" COPYONLY)
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${file}")
  target_sources(${ARG_TARGET} PRIVATE "${asm}")
endfunction()
