# vistar_add_adapter(NAME SOURCES a.cpp ...): a camera adapter plug-in the server can
# load, linked with the adapter contract. Only the factory marked
# VISTAR_ADAPTER_EXPORT is visible, and, with GCC, the library has no unique symbols,
# so that it is really unloaded when the server closes it.
function(vistar_add_adapter name)
  cmake_parse_arguments(ADAPTER "" "" "SOURCES" ${ARGN})
  add_library(${name} MODULE ${ADAPTER_SOURCES})
  target_link_libraries(${name} PRIVATE Vistar::vistar_com)
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_features(${name} PRIVATE cxx_std_17)
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
endfunction()
