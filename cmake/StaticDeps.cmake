# The static third-party set: OpenSSL 3, libcurl and zlib built as static
# libraries by scripts/build-deps, for the Windows cross-build and for the
# host release build.
#
# GATEPASS_DEPS_PREFIX names the install prefix that scripts/build-deps
# printed. When it is set, the imported targets OpenSSL::Crypto,
# OpenSSL::SSL, CURL::libcurl and ZLIB::ZLIB point at its static libraries
# and carry their link needs, and the find_package calls that follow accept
# them. Without it the build uses the system's shared libraries; a Windows
# build requires it.

set(GATEPASS_DEPS_PREFIX "" CACHE PATH
  "Install prefix of the static OpenSSL/curl/zlib set made by scripts/build-deps")

if(NOT GATEPASS_DEPS_PREFIX)
  if(WIN32)
    message(FATAL_ERROR
      "A Windows build links the static third-party set: set GATEPASS_DEPS_PREFIX "
      "to the prefix printed by scripts/build-deps windows (scripts/build-windows does this)")
  endif()
  return()
endif()

set(_gp_prefix "${GATEPASS_DEPS_PREFIX}")
foreach(_gp_file
    include/openssl/ssl.h include/curl/curl.h include/zlib.h
    lib/libssl.a lib/libcrypto.a lib/libcurl.a lib/libz.a gatepass-deps.txt)
  if(NOT EXISTS "${_gp_prefix}/${_gp_file}")
    message(FATAL_ERROR "GATEPASS_DEPS_PREFIX ${_gp_prefix} is not a complete set: ${_gp_file} is missing")
  endif()
endforeach()
file(STRINGS "${_gp_prefix}/gatepass-deps.txt" _gp_deps_target REGEX "^target=")
if(WIN32 AND NOT _gp_deps_target STREQUAL "target=windows")
  message(FATAL_ERROR "GATEPASS_DEPS_PREFIX ${_gp_prefix} is not a Windows set (${_gp_deps_target})")
elseif(NOT WIN32 AND _gp_deps_target STREQUAL "target=windows")
  message(FATAL_ERROR "GATEPASS_DEPS_PREFIX ${_gp_prefix} is a Windows set; this build needs the host set")
endif()
message(STATUS "Static third-party set: ${_gp_prefix}")

# What the find modules would search for, fixed to the set's files.
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR "${_gp_prefix}" CACHE PATH "" FORCE)
set(OPENSSL_INCLUDE_DIR "${_gp_prefix}/include" CACHE PATH "" FORCE)
set(OPENSSL_CRYPTO_LIBRARY "${_gp_prefix}/lib/libcrypto.a" CACHE FILEPATH "" FORCE)
set(OPENSSL_SSL_LIBRARY "${_gp_prefix}/lib/libssl.a" CACHE FILEPATH "" FORCE)
# (names the module searches under on Windows)
set(LIB_EAY "${_gp_prefix}/lib/libcrypto.a" CACHE FILEPATH "" FORCE)
set(SSL_EAY "${_gp_prefix}/lib/libssl.a" CACHE FILEPATH "" FORCE)
set(CURL_NO_CURL_CMAKE ON)
set(CURL_INCLUDE_DIR "${_gp_prefix}/include" CACHE PATH "" FORCE)
set(CURL_LIBRARY "${_gp_prefix}/lib/libcurl.a" CACHE FILEPATH "" FORCE)
set(ZLIB_INCLUDE_DIR "${_gp_prefix}/include" CACHE PATH "" FORCE)
set(ZLIB_LIBRARY "${_gp_prefix}/lib/libz.a" CACHE FILEPATH "" FORCE)

if(WIN32)
  # Winsock, the certificate store, the system random source, the registry
  # and the window station checks of OpenSSL and curl.
  gatepass_windows_libraries(_gp_system_libs ws2_32 crypt32 bcrypt advapi32 user32)
else()
  set(THREADS_PREFER_PTHREAD_FLAG ON)
  find_package(Threads REQUIRED)
  set(_gp_system_libs Threads::Threads ${CMAKE_DL_LIBS})
endif()

add_library(ZLIB::ZLIB STATIC IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES
  IMPORTED_LOCATION "${_gp_prefix}/lib/libz.a"
  IMPORTED_LINK_INTERFACE_LANGUAGES C
  INTERFACE_INCLUDE_DIRECTORIES "${_gp_prefix}/include")

add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION "${_gp_prefix}/lib/libcrypto.a"
  IMPORTED_LINK_INTERFACE_LANGUAGES C
  INTERFACE_INCLUDE_DIRECTORIES "${_gp_prefix}/include"
  INTERFACE_LINK_LIBRARIES "${_gp_system_libs}")

add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION "${_gp_prefix}/lib/libssl.a"
  IMPORTED_LINK_INTERFACE_LANGUAGES C
  INTERFACE_INCLUDE_DIRECTORIES "${_gp_prefix}/include"
  INTERFACE_LINK_LIBRARIES "OpenSSL::Crypto")

add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${_gp_prefix}/lib/libcurl.a"
  IMPORTED_LINK_INTERFACE_LANGUAGES C
  INTERFACE_INCLUDE_DIRECTORIES "${_gp_prefix}/include"
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;${_gp_system_libs}")

unset(_gp_file)
unset(_gp_deps_target)
unset(_gp_system_libs)
unset(_gp_prefix)
