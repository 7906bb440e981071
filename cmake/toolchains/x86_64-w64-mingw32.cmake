# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix threads:
# std::thread and std::mutex need them). The C and C++ runtimes are linked
# statically, so the programs and the DLL need nothing beside them but each other.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(ZUMAVO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZUMAVO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZUMAVO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZUMAVO_MINGW_TRIPLET}-windres)

# Headers and libraries come from the MinGW sysroot only; programs run here.
set(CMAKE_FIND_ROOT_PATH /usr/${ZUMAVO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Tests and test discovery run the Windows programs under Wine when it is here,
# through a script that keeps Wine's own faults out of the results.
find_program(ZUMAVO_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ZUMAVO_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/run_under_wine.sh ${ZUMAVO_WINE64})
endif()
