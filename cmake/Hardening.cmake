# The hardening Debian builds its packages with: fortified libc calls, stack
# protector, read-only relocations bound at start, position-independent
# executables. Left out of the sanitizer builds (the sanitizers replace the
# fortified calls) and of unoptimised ones (fortification needs -O).
option(POSMAINT_HARDEN "Build with Debian's hardening flags" ON)
# Windows builds keep their toolchain's defaults (MSVC: /GS, ASLR, DEP).
if(POSMAINT_HARDEN AND NOT WIN32 AND POSMAINT_SANITIZE STREQUAL "" AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
