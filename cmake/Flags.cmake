# Results must be bit for bit the same on every build: no contraction into
# fused multiply-adds, no fast-math; 32-bit x86 uses SSE2 for doubles.
# -fno-math-errno lets sqrt always be the sqrtsd instruction: without it, code
# built with -Og calls the C library's sqrt, and mingw-w64's rounds through the
# x87 unit's 64 bits and is sometimes one unit in the last place off.
set(ONDARA_FP_FLAGS -ffp-contract=off -fno-fast-math -fno-math-errno)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$" OR CMAKE_SIZEOF_VOID_P EQUAL 4)
  list(APPEND ONDARA_FP_FLAGS -msse2 -mfpmath=sse)
endif()

set(ONDARA_WARNINGS -Wall -Wextra -Wpedantic)
# scripts/test builds with it, so a new warning fails CI rather than piling up.
option(ONDARA_WERROR "Treat warnings as errors" OFF)
if(ONDARA_WERROR)
  list(APPEND ONDARA_WARNINGS -Werror)
endif()

set(ONDARA_SAN_FLAGS "")
if(ONDARA_SANITIZE)
  set(ONDARA_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
endif()
option(ONDARA_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
if(ONDARA_SANITIZE_THREAD)
  set(ONDARA_SAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()

function(ondara_flags target)
  target_compile_options(${target} PRIVATE ${ONDARA_FP_FLAGS} ${ONDARA_WARNINGS} ${ONDARA_SAN_FLAGS})
endfunction()

function(ondara_link_flags target)
  if(ONDARA_SAN_FLAGS)
    target_link_options(${target} PRIVATE ${ONDARA_SAN_FLAGS})
  endif()
endfunction()
