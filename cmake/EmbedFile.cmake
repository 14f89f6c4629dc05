# Writes a C++ source that holds the bytes of a file as an array, so that a binary carries the
# file in itself. Runs as a script at build time (cmake -P), on any build machine and for any
# target, with no tool beside CMake:
#
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSHA256=<hex> -DNAMESPACE=<ns> -DNAME=<name>
#         -DHEADER=<header to include> -P EmbedFile.cmake
#
# The source defines `const unsigned char <NAME>Data[]` and `const std::size_t <NAME>Size` in
# namespace NAMESPACE, as HEADER declares them. The file must have the checksum SHA256: a build
# never embeds another file than the one pinned.
foreach(var INPUT OUTPUT SHA256 NAMESPACE NAME HEADER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedFile.cmake: ${var} is not set")
  endif()
endforeach()

file(SHA256 "${INPUT}" actual)
if(NOT actual STREQUAL SHA256)
  message(FATAL_ERROR "${INPUT} has the checksum ${actual}, not the pinned ${SHA256}; "
                      "run scripts/fetch-model.sh to fetch the pinned file")
endif()

file(SIZE "${INPUT}" size)
file(READ "${INPUT}" hex HEX)
# Sixteen bytes to a line, each as 0xNN.
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
       "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")

get_filename_component(file_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time by cmake/EmbedFile.cmake from ${file_name}: do not edit.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace ${NAMESPACE} {\n\n"
  "alignas(16) const unsigned char ${NAME}Data[] = {\n${bytes}\n};\n"
  "const std::size_t ${NAME}Size = ${size};\n\n"
  "}  // namespace ${NAMESPACE}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
