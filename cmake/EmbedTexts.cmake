# ov_embed_texts(TARGET tgt FUNCTION fn BASE dir FILES f1 f2 ...)
# Compiles the given text files into `tgt` as a sorted table returned by
# `std::span<const ov::EmbeddedText> ov::embedded::fn()`; each entry is named by its
# path relative to BASE. The table is regenerated whenever a file changes.
set(OV_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/EmbedTextsGenerate.cmake")

function(ov_embed_texts)
    cmake_parse_arguments(ARG "" "TARGET;FUNCTION;BASE" "FILES" ${ARGN})
    set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${ARG_FUNCTION}.cpp")
    set(list_file "${CMAKE_CURRENT_BINARY_DIR}/embedded_${ARG_FUNCTION}.list")
    list(SORT ARG_FILES)
    string(JOIN "\n" content ${ARG_FILES})
    file(GENERATE OUTPUT "${list_file}" CONTENT "${content}")
    add_custom_command(
        OUTPUT "${out}"
        COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DFUNCTION=${ARG_FUNCTION} -DBASE=${ARG_BASE}
                -DLIST=${list_file} -P "${OV_EMBED_SCRIPT}"
        DEPENDS ${ARG_FILES} "${OV_EMBED_SCRIPT}" "${list_file}"
        COMMENT "Embedding texts for ${ARG_FUNCTION}"
        VERBATIM)
    target_sources(${ARG_TARGET} PRIVATE "${out}")
endfunction()
