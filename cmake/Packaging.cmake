# The library as a package others build on, and the release archives.
#
# `cmake --install` adds, beside the library and its header:
#   lib/cmake/zumavo_ws_sdk/   find_package(zumavo_ws_sdk) -> zumavo::ws_sdk, zumavo::ws_sdk_cpp
#   share/zumavo_ws_sdk/       the C++ wrapper's source, which zumavo::ws_sdk_cpp compiles in
#   share/zumavo_ws_sdk/csharp/  the C# binding's sources and the Unity sample (unity/)
#   lib/pkgconfig/zumavo_ws_sdk.pc, zumavo_ws_sdk_cpp.pc
#   share/doc/zumavo_ws_sdk/   the documents an integrator reads beside the header
# Both find everything relative to where they are installed, so an unpacked
# archive works wherever it lands.
include(CMakePackageConfigHelpers)

# The integrator's reference first (api.md), then the protocol, statuses and
# diagnostics (protocol.md), the pose's joints (skeleton.md), and the
# documents they link to (relay.md with its picture, viewer.md with its); the development
# documents (performance, fuzzing, the Python package) stay in the source
# tree. The examples go beside them, buildable from there.
install(FILES
  ${PROJECT_SOURCE_DIR}/docs/api.md
  ${PROJECT_SOURCE_DIR}/docs/protocol.md
  ${PROJECT_SOURCE_DIR}/docs/skeleton.md
  ${PROJECT_SOURCE_DIR}/docs/foot_vertices.md
  ${PROJECT_SOURCE_DIR}/docs/avatar.md
  ${PROJECT_SOURCE_DIR}/docs/pose_service.md
  ${PROJECT_SOURCE_DIR}/docs/relay.md
  ${PROJECT_SOURCE_DIR}/docs/relay_performers.png
  ${PROJECT_SOURCE_DIR}/docs/relay_walk.png
  ${PROJECT_SOURCE_DIR}/docs/csharp.md
  ${PROJECT_SOURCE_DIR}/docs/viewer.md
  ${PROJECT_SOURCE_DIR}/docs/viewer.png
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zumavo_ws_sdk)
install(FILES
  ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  ${PROJECT_SOURCE_DIR}/examples/poll_loop.c
  ${PROJECT_SOURCE_DIR}/examples/wrapper_class.cpp
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zumavo_ws_sdk/examples)

# The C# binding as sources, which a .NET project or a Unity project's Assets
# compiles itself (it needs the native library beside it, docs/csharp.md).
file(GLOB zumavo_csharp_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/csharp/*.cs)
install(FILES ${zumavo_csharp_sources} ${PROJECT_SOURCE_DIR}/csharp/README.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zumavo_ws_sdk/csharp)
install(FILES ${PROJECT_SOURCE_DIR}/csharp/unity/ZumavoPoseDriver.cs
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zumavo_ws_sdk/csharp/unity)

set(ZUMAVO_PACKAGE_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zumavo_ws_sdk)

install(EXPORT zumavo_ws_sdk_targets
  NAMESPACE zumavo::
  FILE zumavo_ws_sdkTargets.cmake
  DESTINATION ${ZUMAVO_PACKAGE_CONFIG_DIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/zumavo_ws_sdkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/zumavo_ws_sdkConfig.cmake
  INSTALL_DESTINATION ${ZUMAVO_PACKAGE_CONFIG_DIR})
# 0.x releases: any later 0.y satisfies a request for 0.x, 1.0 does not.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/package/zumavo_ws_sdkConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/package/zumavo_ws_sdkConfig.cmake
  ${PROJECT_BINARY_DIR}/package/zumavo_ws_sdkConfigVersion.cmake
  DESTINATION ${ZUMAVO_PACKAGE_CONFIG_DIR})

# pkg-config: the prefix is found from the .pc file's own folder.
file(RELATIVE_PATH ZUMAVO_PC_PREFIX_FROM_PCFILEDIR
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" ZUMAVO_PC_PREFIX_FROM_PCFILEDIR "${ZUMAVO_PC_PREFIX_FROM_PCFILEDIR}")
foreach(pc zumavo_ws_sdk zumavo_ws_sdk_cpp)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/package/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# Release archives: only when this tree is built on its own, not inside
# another project that may have archives of its own.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

# Release archives, one per platform: `cpack --preset linux` after building the
# default preset, `cpack --preset win64` after the mingw one. They hold exactly
# what `cmake --install` lays out, plus the README at the top.
set(CPACK_PACKAGE_NAME zumavo)
set(CPACK_PACKAGE_VENDOR Zumavo)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Motion-capture service client library, client, relay and pose service")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(ZUMAVO_ARCHIVE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_FILE_NAME ${ZUMAVO_ARCHIVE_NAME})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# Debug information stays in the build; the archives carry stripped programs.
set(CPACK_STRIP_FILES ON)
# The README belongs at the top of an archive, but not in a system prefix.
# CPack runs this script while it stages an archive, and `cmake --install` never does.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package/archive_readme.cmake @ONLY CONTENT
  [[file(INSTALL "@PROJECT_SOURCE_DIR@/README.md" DESTINATION "${CMAKE_INSTALL_PREFIX}")
]])
set(CPACK_INSTALL_SCRIPTS ${PROJECT_BINARY_DIR}/package/archive_readme.cmake)
include(CPack)
