# Reproducible output for every build, and the release build.
#
# Every build: the compiler writes no source or build directory into the
# objects (file-prefix maps), archives carry no time, owner or mode, ELF
# programs get a build id derived from their content and Windows programs no
# link time in their PE header. Windows programs are hardened in every build. The program itself embeds no date; a date
# macro, should one ever be used, follows SOURCE_DATE_EPOCH (GCC honours it).
# So the same commit, bundle file and toolchain give the same bytes whatever
# the directories and the time of the build.
#
# GATEPASS_RELEASE=ON: the program as it is shipped. It links the static
# OpenSSL/curl/zlib set named by GATEPASS_DEPS_PREFIX, libstdc++ and libgcc
# statically (glibc stays shared on Linux, for the user lookup), is built
# with -O2 and link-time optimisation, drops unused sections and is stripped.

option(GATEPASS_RELEASE "Build the release programs: static third-party set, static C++ runtime, LTO, stripped" OFF)

# --- reproducibility (every build) -------------------------------------------
# GCC tries the last map first, so the build directory, which is often inside
# the source directory, is listed after it.
add_compile_options(
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
  "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")

foreach(_gp_lang C CXX)
  set(CMAKE_${_gp_lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${_gp_lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${_gp_lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()
unset(_gp_lang)

if(WIN32)
  add_link_options(LINKER:--no-insert-timestamp)
  # Hardening for every Windows build, the shipped one and the one the wine
  # tests run: address randomisation with the whole 64-bit range, no
  # execution from data pages (scripts/build-windows checks both in the PE
  # header), and the stack protector where this mingw-w64 links it.
  add_link_options(LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fstack-protector-strong)
  check_cxx_source_compiles(
    "#include <cstring>\nint main(int argc, char** argv) { char b[64]; std::strcpy(b, argv[argc - 1]); return b[1]; }"
    GATEPASS_HAVE_STACK_PROTECTOR)
  unset(CMAKE_REQUIRED_FLAGS)
  if(GATEPASS_HAVE_STACK_PROTECTOR)
    add_compile_options(-fstack-protector-strong)
    add_link_options(-fstack-protector-strong)
  endif()
else()
  add_link_options(LINKER:--build-id=sha1)
endif()

# --- release -------------------------------------------------------------------
if(GATEPASS_RELEASE)
  if(NOT GATEPASS_DEPS_PREFIX)
    message(FATAL_ERROR
      "GATEPASS_RELEASE links the static third-party set: set GATEPASS_DEPS_PREFIX "
      "to the prefix printed by scripts/build-deps host (or windows)")
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "GATEPASS_RELEASE is made with GCC")
  endif()
  message(STATUS "Release build")

  # These come after the build type's flags, so they decide: -O2, no debug
  # information, assertions off.
  add_compile_options(-O2 -g0 -ffunction-sections -fdata-sections)
  add_compile_definitions(NDEBUG)
  add_link_options(-static-libstdc++ -static-libgcc LINKER:--gc-sections LINKER:-O1)
  option(GATEPASS_RELEASE_SYMBOLS "Keep the symbol table in release programs, for profiling" OFF)
  if(NOT GATEPASS_RELEASE_SYMBOLS)
    add_link_options(-s)
  endif()
  if(NOT WIN32)
    # Hardening at no measurable cost: stack protector, fortified libc calls,
    # full RELRO.
    add_compile_options(-fstack-protector-strong -fstack-clash-protection)
    add_compile_definitions(_FORTIFY_SOURCE=2)
    add_link_options(LINKER:-z,relro LINKER:-z,now LINKER:--as-needed)
  endif()

  include(CheckIPOSupported)
  check_ipo_supported(RESULT _gp_ipo OUTPUT _gp_ipo_output LANGUAGES C CXX)
  if(_gp_ipo)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
    # The link optimises the whole program, at the level of the compiles; one
    # partition, so the output does not depend on how the link is split.
    add_link_options(-O2 -flto-partition=one)
  else()
    message(STATUS "Release build without link-time optimisation: ${_gp_ipo_output}")
  endif()
  unset(_gp_ipo)
  unset(_gp_ipo_output)
endif()
