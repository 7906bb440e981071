# When cross-compiling, the header-only dependencies (Boost, nlohmann/json,
# CLI11) still come from this machine's Debian packages, but through a folder
# that holds only them: adding /usr/include itself would put the host's C
# library headers before the target's.
set(ZUMAVO_HEADER_DEPS ${PROJECT_BINARY_DIR}/header-deps)
foreach(link
    include/boost include/nlohmann include/CLI
    share/cmake/nlohmann_json share/cmake/CLI11)
  if(NOT EXISTS /usr/${link})
    message(FATAL_ERROR "/usr/${link} is missing: run scripts/install-deps.sh")
  endif()
  get_filename_component(parent ${ZUMAVO_HEADER_DEPS}/${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${ZUMAVO_HEADER_DEPS}/${link})
    file(CREATE_LINK /usr/${link} ${ZUMAVO_HEADER_DEPS}/${link} SYMBOLIC)
  endif()
endforeach()

list(APPEND CMAKE_FIND_ROOT_PATH ${ZUMAVO_HEADER_DEPS})
list(APPEND CMAKE_PREFIX_PATH /)
# Boost's own package files resolve their real location (/usr), so Boost is
# found by its headers.
set(Boost_NO_BOOST_CMAKE ON)
set(BOOST_INCLUDEDIR ${ZUMAVO_HEADER_DEPS}/include)
