# kelvox_embed_assets(LIB DIR FUNCTION): LIB defines kelvox::assets::FUNCTION()
# holding every file below DIR; rebuilt whenever a file there changes.
# KELVOX_EMBED_TOOL is the generator that runs on the build machine (a target
# in the native build, a program built beside the cross build), and
# KELVOX_EMBED_TOOL_DEPENDS what a rebuild of it depends on.
function(kelvox_embed_assets lib dir function)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${lib})
  add_custom_command(OUTPUT ${out}.cpp ${out}.S ${out}.bin
    COMMAND ${KELVOX_EMBED_TOOL} ${dir} ${out} ${function}
    DEPENDS ${KELVOX_EMBED_TOOL_DEPENDS} ${files}
    COMMENT "Embedding ${dir}" VERBATIM)
  set_source_files_properties(${out}.S PROPERTIES OBJECT_DEPENDS ${out}.bin)
  add_library(${lib} STATIC ${out}.cpp ${out}.S)
  target_link_libraries(${lib} PUBLIC kelvox_assets)
endfunction()

# The folder the application embeds: the built UI, or a placeholder page
# before the UI has been built.
function(kelvox_embedded_ui_folder out)
  set(dist ${CMAKE_SOURCE_DIR}/ui/dist)
  if(EXISTS ${dist}/index.html)
    set(${out} ${dist} PARENT_SCOPE)
  else()
    set(${out} ${CMAKE_SOURCE_DIR}/host/assets/placeholder PARENT_SCOPE)
  endif()
endfunction()
