# Compiling through ccache (VISTAR_CCACHE, used by scripts/test): the cache lives outside
# the build and the clone (ccache's own folder, or CCACHE_DIR), so a build of a tree
# built before, in this clone or in another, takes its objects from it. Paths under the
# source tree are taken relative to the build folder and the working folder is left out
# of the hash, so that clones at other paths hit; depend mode spares a cold build the
# extra preprocessor run per source. The settings travel with the build folder: any
# later `cmake --build` of it uses them, whatever its environment.
option(VISTAR_CCACHE "Compile through ccache when it is installed" OFF)
if(VISTAR_CCACHE)
  find_program(VISTAR_CCACHE_PROGRAM ccache)
  if(VISTAR_CCACHE_PROGRAM)
    set(VISTAR_CCACHE_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=true CCACHE_DEPEND=true
        CCACHE_SLOPPINESS=include_file_mtime,include_file_ctime ${VISTAR_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${VISTAR_CCACHE_LAUNCHER})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${VISTAR_CCACHE_LAUNCHER})
  else()
    message(STATUS "ccache not found: compiling without a cache")
  endif()
endif()
