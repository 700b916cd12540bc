# Writes a C++ source that defines one std::string_view per text file, each
# the file's exact bytes as a raw string literal. Run by CMake in script mode:
#   cmake -DOUTPUT=<file.cpp> -DHEADER=<include path> -DNAMESPACE=<ns>
#         -DTEXTS=<name=file|name=file|...> -P EmbedText.cmake
set(delimiter "gatepass_text")
string(REPLACE "|" ";" TEXTS "${TEXTS}")
set(out "// Made at build time from the files named below; edit those, not this.\n")
string(APPEND out "#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n")
foreach(entry IN LISTS TEXTS)
  string(REGEX MATCH "^([^=]+)=(.*)$" matched "${entry}")
  set(name "${CMAKE_MATCH_1}")
  set(file "${CMAKE_MATCH_2}")
  file(READ "${file}" text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds )${delimiter}\", which would end its literal")
  endif()
  get_filename_component(shown "${file}" NAME)
  string(APPEND out "\n// ${shown}\nconst std::string_view ${name} = R\"${delimiter}(${text})${delimiter}\";\n")
endforeach()
string(APPEND out "\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.tmp" "${out}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
