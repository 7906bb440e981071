# Debian ships GoogleTest built for this machine only, and its sources (package
# googletest) for everything else: a cross build compiles them itself.
set(ZUMAVO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for a cross build")
if(NOT EXISTS ${ZUMAVO_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "${ZUMAVO_GOOGLETEST_SOURCE} is missing: run scripts/install-deps.sh")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
# It defines the GTest:: targets that find_package(GTest) would.
add_subdirectory(${ZUMAVO_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# The tests are Windows programs: list their cases when CTest runs (under the
# emulator), so that building needs no emulator.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
