# Texts as ICU resource bundles: one UTF-8 source "<bundle>.txt" per language, compiled with
# genrb at build time into a folder beside the executable that reads them, and installed to
# the matching folder under share/velk.
find_program(VELK_GENRB genrb REQUIRED)

# velk_add_text_bundles(TARGET SOURCE_DIR dir OUTPUT_DIR dir DESTINATION dir BUNDLES en ...)
# Makes TARGET (built by default) compile each SOURCE_DIR/<bundle>.txt into
# OUTPUT_DIR/<bundle>.res, and installs the compiled bundles to DESTINATION.
function(velk_add_text_bundles target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOURCE_DIR;OUTPUT_DIR;DESTINATION" "BUNDLES")
  set(compiled)
  foreach(bundle IN LISTS arg_BUNDLES)
    set(source "${arg_SOURCE_DIR}/${bundle}.txt")
    set(output "${arg_OUTPUT_DIR}/${bundle}.res")
    add_custom_command(OUTPUT "${output}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${arg_OUTPUT_DIR}"
      COMMAND ${VELK_GENRB} -q -e UTF-8 -d "${arg_OUTPUT_DIR}" "${source}"
      DEPENDS "${source}"
      COMMENT "Compiling texts ${bundle} for ${target}")
    list(APPEND compiled "${output}")
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${compiled})
  install(FILES ${compiled} DESTINATION "${arg_DESTINATION}")
endfunction()
