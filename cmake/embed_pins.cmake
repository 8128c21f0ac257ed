# cmake -DPINS=<pins text> -DOUT=<cpp> [-DINSTALLER=<exe>] [-DRELEASE=ON] -P embed_pins.cmake
# Writes the pins text as a byte array; @INSTALLER_LENGTH@ and @INSTALLER_SHA256@
# are filled with the length and SHA-256 of INSTALLER. A release refuses a pins
# file that still holds a placeholder (it may have changed since the configure).
if(PINS STREQUAL "")
  set(text "")
else()
  file(READ "${PINS}" text)
endif()
if(RELEASE AND text MATCHES "@[A-Za-z0-9_]+@")
  message(FATAL_ERROR "The pins file ${PINS} (NMB_PINS_FILE) still holds the placeholder ${CMAKE_MATCH_0}: "
    "a release needs the full installer's real length and SHA-256 in it.")
endif()
if(DEFINED INSTALLER AND NOT INSTALLER STREQUAL "")
  file(SIZE "${INSTALLER}" length)
  file(SHA256 "${INSTALLER}" digest)
  string(REPLACE "@INSTALLER_LENGTH@" "${length}" text "${text}")
  string(REPLACE "@INSTALLER_SHA256@" "${digest}" text "${text}")
endif()
string(HEX "${text}" hex)
string(LENGTH "${text}" size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}.new" "// Generated: the build pins compiled into the program.\n"
  "#include \"manifest/pins_text.hpp\"\n"
  "namespace nmb {\n"
  "namespace { const unsigned char kBytes[] = {${bytes}0}; }\n"
  "std::string_view CompiledPinsText() { return {reinterpret_cast<const char*>(kBytes), ${size}}; }\n"
  "}  // namespace nmb\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
