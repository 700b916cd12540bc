# The Windows program's resources: a version resource and the application
# manifest, compiled by windres into an object that the program links.
#
# The version resource names the product "gatepass" and carries the
# bundle's version text as the product version. The numeric file version is
# taken from the leading numbers of that text ("v0.6.33" gives 0.6.33.0,
# "1.2.3.4-rc1" gives 1.2.3.4); a text that does not begin with a number
# (after an optional "v"), or a number above 65535, gives 0.0.0.0. The
# manifest (cmake/gatepass.exe.manifest) asks for no elevation (asInvoker)
# and names Windows 7 to 11 as supported systems.
#
# The version text is read from the bundle file at configure time: Base64,
# then the JSON object's "version" member (the last one whose key is
# "version" in any ASCII letter case). This is only the label that Windows
# shows in the file's properties; what the program says with --version comes
# from its own decoding of the bundle. The resource object holds no time or
# path, so the program's bytes stay the same wherever it is built.

# Decodes standard Base64 (white space ignored) into out_var; empty when the
# text is not Base64.
function(_gp_base64_decode text out_var)
  set(${out_var} "" PARENT_SCOPE)
  string(REGEX REPLACE "[ \t\r\n]" "" text "${text}")
  string(LENGTH "${text}" length)
  math(EXPR rest "${length} % 4")
  if(NOT text MATCHES "^[A-Za-z0-9+/]*=?=?$" OR NOT rest EQUAL 0 OR length EQUAL 0)
    return()
  endif()
  string(REGEX REPLACE "=+$" "" text "${text}")
  string(LENGTH "${text}" length)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(bits 0)
  set(held 0)
  set(bytes "")
  math(EXPR last "${length} - 1")
  foreach(i RANGE 0 ${last})
    string(SUBSTRING "${text}" ${i} 1 char)
    string(FIND "${alphabet}" "${char}" value)
    math(EXPR bits "((${bits} << 6) | ${value}) & 0xFFFF")
    math(EXPR held "${held} + 6")
    if(held GREATER_EQUAL 8)
      math(EXPR held "${held} - 8")
      math(EXPR byte "(${bits} >> ${held}) & 255")
      if(byte EQUAL 0)
        return()
      endif()
      string(ASCII ${byte} char)
      string(APPEND bytes "${char}")
    endif()
  endforeach()
  set(${out_var} "${bytes}" PARENT_SCOPE)
endfunction()

# The version text of a bundle file; empty when there is none.
function(_gp_bundle_version bundle_file out_var)
  set(${out_var} "" PARENT_SCOPE)
  if(NOT bundle_file)
    return()
  endif()
  file(READ "${bundle_file}" text)
  _gp_base64_decode("${text}" json)
  string(JSON type ERROR_VARIABLE failed TYPE "${json}")
  if(failed OR NOT type STREQUAL "OBJECT")
    return()
  endif()
  string(JSON count LENGTH "${json}")
  set(version "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE 0 ${last})
      string(JSON key MEMBER "${json}" ${i})
      string(TOLOWER "${key}" lower)
      if(lower STREQUAL "version")
        string(JSON type TYPE "${json}" "${key}")
        if(type STREQUAL "STRING")
          string(JSON version GET "${json}" "${key}")
        endif()
      endif()
    endforeach()
  endif()
  set(${out_var} "${version}" PARENT_SCOPE)
endfunction()

# "a,b,c,d" for the version resource's numeric fields.
function(_gp_numeric_version version out_var)
  set(numbers 0 0 0 0)
  if(version MATCHES "^[vV]?([0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?)")
    string(REPLACE "." ";" parts "${CMAKE_MATCH_1}")
    set(numbers "")
    foreach(part IN LISTS parts)
      string(REGEX REPLACE "^0+([0-9])" "\\1" part "${part}")
      string(LENGTH "${part}" digits)
      if(digits GREATER 5 OR part GREATER 65535)
        set(numbers 0 0 0 0)
        break()
      endif()
      list(APPEND numbers ${part})
    endforeach()
    list(LENGTH numbers have)
    while(have LESS 4)
      list(APPEND numbers 0)
      math(EXPR have "${have} + 1")
    endwhile()
  endif()
  list(JOIN numbers "," joined)
  set(${out_var} "${joined}" PARENT_SCOPE)
endfunction()

# gatepass_windows_resources(OUT): the object holding the resources.
function(gatepass_windows_resources out_var)
  _gp_bundle_version("${GATEPASS_BUNDLE_FILE}" version)
  _gp_numeric_version("${version}" GATEPASS_NUMERIC_VERSION)
  string(REPLACE "," "." GATEPASS_FILE_VERSION "${GATEPASS_NUMERIC_VERSION}")
  # A resource string: control characters left out, quotes doubled,
  # backslashes escaped; the rest is UTF-8, which the code page pragma
  # tells windres.
  string(ASCII 1 first)
  string(ASCII 31 last)
  string(ASCII 127 delete)
  string(REGEX REPLACE "[${first}-${last}${delete}]" "" text "${version}")
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(GATEPASS_PRODUCT_VERSION "${text}")
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/gatepass.rc.in" "${dir}/gatepass.rc" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/gatepass.exe.manifest" "${dir}/gatepass.exe.manifest"
    COPYONLY)
  set(object "${dir}/gatepass_resources.o")
  add_custom_command(OUTPUT "${object}"
    COMMAND "${CMAKE_RC_COMPILER}" -O coff -i gatepass.rc -o gatepass_resources.o
    DEPENDS "${dir}/gatepass.rc" "${dir}/gatepass.exe.manifest"
    WORKING_DIRECTORY "${dir}"
    COMMENT "Compiling the Windows resources"
    VERBATIM)
  set_source_files_properties("${object}" PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  set(${out_var} "${object}" PARENT_SCOPE)
endfunction()
