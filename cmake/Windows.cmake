# The 32-bit Windows build (cmake/toolchain-mingw-i686.cmake): the product
# "Ondara.p", and the stand-in host, the tool and the tests built with the
# same compiler so that they run under Wine.

# mingw-w64's C99 printf, scanf and strtod rather than msvcrt's: the same
# characters out and the same doubles in as on the native build.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)

# ---- Running the programs ------------------------------------------------------
# Every Windows program of this build (ctest, test discovery, the cross-build
# check) runs through build/.../wine-run, which keeps a private prefix.
set(ONDARA_WINEPREFIX ${CMAKE_BINARY_DIR}/wine CACHE PATH "Wine prefix for this build's programs")
find_program(ONDARA_WINE NAMES wine)
find_program(ONDARA_WINEBOOT NAMES wineboot)
find_program(ONDARA_WINESERVER NAMES wineserver)
if(ONDARA_WINE AND ONDARA_WINEBOOT AND ONDARA_WINESERVER)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
else()
  message(STATUS "Wine not found: the Windows programs build but cannot run here")
endif()

# ---- Libraries of the host, the tool and the tests ---------------------------
if(ONDARA_BUILD_HOST)
  # nlohmann-json and CLI11 are headers only; take the native ones through a
  # folder that holds just them, never the whole native include path.
  set(ONDARA_NATIVE_INCLUDE /usr/include CACHE PATH "Where the header-only nlohmann and CLI folders are")
  set(_headers ${CMAKE_BINARY_DIR}/header-only)
  file(MAKE_DIRECTORY ${_headers})
  foreach(_dir nlohmann CLI)
    if(NOT EXISTS ${ONDARA_NATIVE_INCLUDE}/${_dir})
      message(FATAL_ERROR "${ONDARA_NATIVE_INCLUDE}/${_dir} missing: run scripts/install-deps --windows")
    endif()
    file(CREATE_LINK ${ONDARA_NATIVE_INCLUDE}/${_dir} ${_headers}/${_dir} SYMBOLIC)
  endforeach()
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_headers})
  set(CLI11_INCLUDE_DIR ${_headers} CACHE PATH "CLI11 headers" FORCE)

  # GoogleTest from Debian's sources, compiled with this toolchain.
  if(ONDARA_BUILD_TESTS)
    set(ONDARA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
    if(NOT EXISTS ${ONDARA_GOOGLETEST_SOURCE}/CMakeLists.txt)
      message(FATAL_ERROR "${ONDARA_GOOGLETEST_SOURCE} missing: run scripts/install-deps --windows")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(${ONDARA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    foreach(_lib gtest gtest_main gmock gmock_main)
      if(NOT TARGET GTest::${_lib})
        add_library(GTest::${_lib} ALIAS ${_lib})
      endif()
    endforeach()
  endif()
endif()

# ---- Checks on the product ---------------------------------------------------
# After every link: a PE32 i386 file, one export named _mod_descrip, and
# no DLL beyond those every Windows system has.
function(ondara_check_module_file target)
  if(NOT ONDARA_OBJDUMP)
    find_program(ONDARA_OBJDUMP NAMES ${CMAKE_CXX_COMPILER_TARGET}-objdump i686-w64-mingw32-objdump objdump)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${ONDARA_OBJDUMP} -DFILE=$<TARGET_FILE:${target}>
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckModuleFile.cmake
    VERBATIM)
endfunction()

# ---- Build time ---------------------------------------------------------------------
# The heavy header-only libraries dominate the cross build (CI has two cores).
# CLI11 and nlohmann-json are parsed once for the tool and GoogleTest once for
# all test programs; the test programs and GoogleTest are compiled with -Og,
# which changes no result (SSE2 doubles, no contraction) and saves time. The
# module, the stand-in host and the tool stay at the build type's level: they
# are what users run and what the cross-checks compare.
# Called at the end of the top-level CMakeLists.txt.
function(ondara_windows_build_speed)
  set(_quick "")
  foreach(_t ondara_test_support gtest gtest_main gmock gmock_main)
    if(TARGET ${_t})
      list(APPEND _quick ${_t})
    endif()
  endforeach()
  if(TARGET ondara)
    target_precompile_headers(ondara PRIVATE <CLI/CLI.hpp> <nlohmann/json.hpp>)
  endif()
  if(ONDARA_BUILD_HOST AND ONDARA_BUILD_TESTS AND EXISTS ${PROJECT_SOURCE_DIR}/tests/CMakeLists.txt)
    get_property(_targets DIRECTORY ${PROJECT_SOURCE_DIR}/tests PROPERTY BUILDSYSTEM_TARGETS)
    set(_first "")
    foreach(_t IN LISTS _targets)
      get_target_property(_type ${_t} TYPE)
      if(NOT _type STREQUAL "EXECUTABLE")
        continue()
      endif()
      list(APPEND _quick ${_t})
      if(_first)
        target_precompile_headers(${_t} REUSE_FROM ${_first})
      else()
        target_precompile_headers(${_t} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
        set(_first ${_t})
      endif()
    endforeach()
  endif()
  foreach(_t IN LISTS _quick)
    target_compile_options(${_t} PRIVATE -Og)
  endforeach()
endfunction()
