# cmake -DPINS=<pins text> -DOUT=<cpp> [-DINSTALLER=<exe>] -P embed_pins.cmake
# Writes the pins text as a byte array; @INSTALLER_LENGTH@ and @INSTALLER_SHA256@
# are filled with the length and SHA-256 of INSTALLER.
if(PINS STREQUAL "")
  set(text "")
else()
  file(READ "${PINS}" text)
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
