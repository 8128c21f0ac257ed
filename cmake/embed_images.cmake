# cmake -DDIR=<folder of .png/.jpg> -DOUT=<inc> -P embed_images.cmake
# Writes every picture of DIR as a byte array named after its file stem, in namespace
# nmb::images::bytes; ui/images.cpp includes the result.
file(GLOB pictures "${DIR}/*.png" "${DIR}/*.jpg")
list(SORT pictures)
set(body "")
foreach(picture ${pictures})
  get_filename_component(stem "${picture}" NAME_WE)
  if(NOT stem MATCHES "^[a-z_][a-z0-9_]*$")
    message(FATAL_ERROR "picture name ${stem} is not an identifier")
  endif()
  file(READ "${picture}" hex HEX)
  # Sixteen bytes to a line.
  string(REPEAT "[0-9a-f]" 32 line)
  string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(APPEND body "inline constexpr std::uint8_t ${stem}[] = {\n${hex}};\n")
endforeach()
file(WRITE "${OUT}.new" "// Generated from resources/images: the encoded pictures.\n"
  "#pragma once\n#include <cstdint>\n"
  "namespace nmb::images::bytes {\n${body}}  // namespace nmb::images::bytes\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
