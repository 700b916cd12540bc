# Delay-load import libraries for the Windows system DLLs that are not on
# Windows' KnownDLLs list (cmake/windows-known-dlls.txt).
#
# Windows looks for such a DLL in the program's own folder before System32,
# so a load-time import of one would run whatever file of that name lies
# beside the program. Linked through these libraries instead, each is loaded
# at its first call, by the delay-load helper, which the program's hook
# points at System32 alone (internal/vpnclient/library_search_windows.cpp).
#
# Each library is made at configure time from mingw-w64's import library:
# the exported names (its __imp_ symbols, sorted) become a module definition,
# and dlltool turns that into a delay-load library. gatepass_windows_library
# gives the name to link for a system library: the delay-load library for
# the DLLs listed here, the plain name otherwise.

set(GATEPASS_DELAY_LOADED_DLLS userenv netapi32 secur32 crypt32 bcrypt)

find_program(GATEPASS_DLLTOOL NAMES ${GATEPASS_MINGW_TRIPLE}-dlltool dlltool REQUIRED)
find_program(GATEPASS_NM NAMES ${GATEPASS_MINGW_TRIPLE}-nm nm REQUIRED)

set(_gp_delay_dir "${PROJECT_BINARY_DIR}/delayload")
file(MAKE_DIRECTORY "${_gp_delay_dir}")
foreach(_gp_dll IN LISTS GATEPASS_DELAY_LOADED_DLLS)
  unset(_gp_import_lib)
  find_file(_gp_import_lib lib${_gp_dll}.a PATHS ${CMAKE_FIND_ROOT_PATH} PATH_SUFFIXES lib
    NO_DEFAULT_PATH NO_CACHE REQUIRED)
  execute_process(
    COMMAND "${GATEPASS_NM}" -g --defined-only "${_gp_import_lib}"
    OUTPUT_VARIABLE _gp_symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "I __imp_[A-Za-z0-9_@?]+" _gp_imports "${_gp_symbols}")
  list(TRANSFORM _gp_imports REPLACE "^I __imp_" "")
  list(REMOVE_DUPLICATES _gp_imports)
  list(SORT _gp_imports)
  list(JOIN _gp_imports "\n  " _gp_exports)
  file(CONFIGURE OUTPUT "${_gp_delay_dir}/${_gp_dll}.def"
    CONTENT "LIBRARY ${_gp_dll}.dll\nEXPORTS\n  ${_gp_exports}\n")
  set(_gp_delay_lib "${_gp_delay_dir}/lib${_gp_dll}_delay.a")
  execute_process(
    COMMAND "${GATEPASS_DLLTOOL}" --input-def "${_gp_dll}.def" --dllname "${_gp_dll}.dll"
      --output-delaylib "lib${_gp_dll}_delay.a" --temp-prefix "${_gp_dll}_delay"
    WORKING_DIRECTORY "${_gp_delay_dir}" COMMAND_ERROR_IS_FATAL ANY)
  set(GATEPASS_DELAY_LIB_${_gp_dll} "${_gp_delay_lib}")
endforeach()
unset(_gp_dll)
unset(_gp_import_lib)
unset(_gp_symbols)
unset(_gp_imports)
unset(_gp_exports)
unset(_gp_delay_lib)
unset(_gp_delay_dir)

# gatepass_windows_libraries(OUT name...): the names to link for the
# system libraries named.
function(gatepass_windows_libraries out_var)
  set(libs "")
  foreach(name IN LISTS ARGN)
    if(DEFINED GATEPASS_DELAY_LIB_${name})
      list(APPEND libs "${GATEPASS_DELAY_LIB_${name}}")
    else()
      list(APPEND libs ${name})
    endif()
  endforeach()
  set(${out_var} "${libs}" PARENT_SCOPE)
endfunction()
