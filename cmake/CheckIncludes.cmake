# Fails when a source of a service library includes a header its library may
# not use: a project header outside the folders it links, or Boost anywhere
# but in the network folder. Run by CMake in script mode:
#   cmake -DALLOWED=<regex of internal/ prefixes> -DLIBRARY=<name>
#         -DSOURCES=<files, |-separated> -DSTAMP=<file> -P CheckIncludes.cmake
string(REPLACE "|" ";" SOURCES "${SOURCES}")
set(errors "")
foreach(source IN LISTS SOURCES)
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(header "${CMAKE_MATCH_1}")
      if(header MATCHES "^internal/(.*)$")
        if(NOT CMAKE_MATCH_1 MATCHES "^(${ALLOWED})")
          string(APPEND errors "${source}: ${LIBRARY} may not include \"${header}\"\n")
        endif()
      else()
        string(APPEND errors "${source}: \"${header}\" is not named from the root\n")
      endif()
    elseif(line MATCHES "#[ \t]*include[ \t]*<(boost/[^>]+)>" AND NOT LIBRARY STREQUAL "vpnservice_net")
      string(APPEND errors "${source}: ${LIBRARY} may not include <${CMAKE_MATCH_1}>; Beast and Asio stay in net/\n")
    endif()
  endforeach()
endforeach()
if(errors)
  message(FATAL_ERROR "includes against the direction:\n${errors}")
endif()
file(TOUCH "${STAMP}")
