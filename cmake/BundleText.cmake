# Generates the source that holds the credential bundle text.
#
# GATEPASS_BUNDLE_FILE names a file whose bytes are the bundle text; without
# it the text is empty. The file is a configure dependency, and the source is
# rewritten only when its content changes, so a new bundle recompiles this one
# small source and relinks, nothing else.
#
# The text sits between two fixed markers so that it can be found again in a
# built binary, to check that a published program carries the bundle it says.

set(GATEPASS_BUNDLE_FILE "" CACHE FILEPATH "File holding the Base64 bundle text")

function(gatepass_bundle_source out_var)
  set(hex "")
  if(GATEPASS_BUNDLE_FILE)
    if(NOT IS_ABSOLUTE "${GATEPASS_BUNDLE_FILE}")
      message(FATAL_ERROR "GATEPASS_BUNDLE_FILE must be an absolute path: ${GATEPASS_BUNDLE_FILE}")
    endif()
    if(NOT EXISTS "${GATEPASS_BUNDLE_FILE}")
      message(FATAL_ERROR "GATEPASS_BUNDLE_FILE does not exist: ${GATEPASS_BUNDLE_FILE}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${GATEPASS_BUNDLE_FILE}")
    file(READ "${GATEPASS_BUNDLE_FILE}" hex HEX)
  endif()
  # Every byte as a \x escape: whatever the file holds, the literal stays valid
  # and holds exactly those bytes.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(REGEX REPLACE "((\\\\x..){32})" "\\1\"\n    \"" escaped "${escaped}")
  set(GATEPASS_BUNDLE_ESCAPED "${escaped}")
  string(LENGTH "${hex}" hex_length)
  math(EXPR GATEPASS_BUNDLE_LENGTH "${hex_length} / 2")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated/bundle_text.cpp")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/bundle_text.cpp.in" "${out}" @ONLY)
  # Which file the text came from, for the test that reads it back out of
  # the built program.
  file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/generated/bundle_file_path.txt"
       CONTENT "${GATEPASS_BUNDLE_FILE}")
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
