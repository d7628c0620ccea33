# Faster builds where the tools are installed (scripts/setup.sh installs both).
#
# ccache keeps its cache in the user's cache folder, outside the tree, so a new
# clone of the project on the same machine starts warm. Paths under the source
# folder are hashed relative to it and the build folder is left out of the
# hash, so that two clones in different places share their results; the debug
# information of a result fetched from the cache then names the first clone's
# build folder, which only matters to a debugger.
#
# mold links the ELF programs (the MinGW builds keep their own linker).
option(KELVANE_CCACHE "Compile through ccache where it is installed" ON)
option(KELVANE_MOLD "Link with mold where it is installed (not for Windows)" ON)

find_program(KELVANE_CCACHE_PROGRAM ccache)
if(KELVANE_CCACHE AND KELVANE_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(kv_ccache_launcher
      ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true
      ${KELVANE_CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${kv_ccache_launcher})
  set(CMAKE_C_COMPILER_LAUNCHER ${kv_ccache_launcher})
endif()

find_program(KELVANE_MOLD_PROGRAM mold)
if(KELVANE_MOLD AND KELVANE_MOLD_PROGRAM AND NOT WIN32)
  add_link_options(-fuse-ld=mold)
endif()
