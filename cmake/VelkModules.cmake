# Modules: the parts of the programs that only some runs need, built as shared objects and
# loaded on the paths that need them (common/linux/modules.h). In a build tree they live in
# build/lib/velk; installed, in PREFIX/lib/velk: in both, lib/velk beside the programs' folder.
set(VELK_MODULE_OUTPUT_DIR "${CMAKE_BINARY_DIR}/lib/velk")
set(VELK_MODULE_INSTALL_DIR lib/velk)

# velk_add_module(TARGET NAME SOURCES...): the module NAME.so from SOURCES. Static libraries
# linked into it must be built position-independent. Only the entry points its own sources
# mark visible are exported: what comes from static libraries stays inside.
function(velk_add_module target name)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME "${name}"
    LIBRARY_OUTPUT_DIRECTORY "${VELK_MODULE_OUTPUT_DIR}")
  target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL")
  velk_target_warnings(${target})
  install(TARGETS ${target} LIBRARY DESTINATION "${VELK_MODULE_INSTALL_DIR}")
endfunction()
