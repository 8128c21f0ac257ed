# The product executable, its resources and build pins, and the stand-in full installer.

# A tiny Windows program that the hand-off starts in tests and in the demo.
add_executable(standin_full_installer tools/standin_installer/main.cpp)
target_link_options(standin_full_installer PRIVATE -municode)
set_target_properties(standin_full_installer PROPERTIES OUTPUT_NAME "standin-full-installer")

function(nmb_pins_source out pins_file)
  if(NMB_RELEASE)
    # Real pins only: nothing is filled from the stand-in.
    add_custom_command(
      OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -DPINS=${pins_file} -DOUT=${out} -DRELEASE=ON
              -P ${CMAKE_SOURCE_DIR}/cmake/embed_pins.cmake
      DEPENDS ${pins_file} ${CMAKE_SOURCE_DIR}/cmake/embed_pins.cmake
      COMMENT "Embedding build pins")
    return()
  endif()
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DPINS=${pins_file} -DOUT=${out}
            -DINSTALLER=$<TARGET_FILE:standin_full_installer>
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_pins.cmake
    DEPENDS ${pins_file} standin_full_installer ${CMAKE_SOURCE_DIR}/cmake/embed_pins.cmake
    COMMENT "Embedding build pins")
endfunction()

nmb_pins_source("${NMB_GENERATED}/pins_data.cpp" "${NMB_PINS_FILE}")

set(NMB_RESOURCES "${CMAKE_SOURCE_DIR}/resources/installer.rc")
set_source_files_properties(${NMB_RESOURCES} PROPERTIES OBJECT_DEPENDS
  "${CMAKE_SOURCE_DIR}/resources/app.manifest;${CMAKE_SOURCE_DIR}/resources/icon/nimbra.ico")

function(nmb_installer_exe target pins_cpp)
  add_executable(${target} WIN32 src/win/main.cpp src/win/terminate.cpp src/win/library_errors.cpp
                 ${pins_cpp} ${NMB_RESOURCES})
  get_property(libraries GLOBAL PROPERTY NMB_LIBRARIES)
  target_link_libraries(${target} PRIVATE ${libraries})
  target_link_options(${target} PRIVATE -municode)
endfunction()

nmb_installer_exe(nimbra_installer "${NMB_GENERATED}/pins_data.cpp")
set_target_properties(nimbra_installer PROPERTIES OUTPUT_NAME "Nimbra-Installer")

# Authenticode signing with osslsigncode (SHA-256), when a certificate and its
# key are given; unsigned (and reproducible) otherwise. The key's password, if
# any, is read from a file, never given on a command line.
set(NMB_SIGN_CERT "" CACHE FILEPATH "Code-signing certificate (PEM or DER, with its chain); empty: unsigned")
set(NMB_SIGN_KEY "" CACHE FILEPATH "Private key of NMB_SIGN_CERT")
set(NMB_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the password of NMB_SIGN_KEY, when it has one")
set(NMB_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server for the signature; empty: none")
if(NMB_SIGN_CERT OR NMB_SIGN_KEY)
  if(NOT NMB_SIGN_CERT OR NOT NMB_SIGN_KEY)
    message(FATAL_ERROR "Signing needs both NMB_SIGN_CERT and NMB_SIGN_KEY.")
  endif()
  find_program(NMB_OSSLSIGNCODE osslsigncode REQUIRED)
  set(sign_options -certs "${NMB_SIGN_CERT}" -key "${NMB_SIGN_KEY}" -h sha256 -n "Nimbra Desktop Installer")
  if(NMB_SIGN_PASSWORD_FILE)
    list(APPEND sign_options -readpass "${NMB_SIGN_PASSWORD_FILE}")
  endif()
  if(NMB_SIGN_TIMESTAMP_URL)
    list(APPEND sign_options -ts "${NMB_SIGN_TIMESTAMP_URL}")
  endif()
  add_custom_command(TARGET nimbra_installer POST_BUILD
    COMMAND "${NMB_OSSLSIGNCODE}" sign ${sign_options}
            -in "$<TARGET_FILE:nimbra_installer>" -out "$<TARGET_FILE:nimbra_installer>.signed"
    COMMAND ${CMAKE_COMMAND} -E rename "$<TARGET_FILE:nimbra_installer>.signed" "$<TARGET_FILE:nimbra_installer>"
    COMMENT "Signing Nimbra-Installer.exe"
    VERBATIM)
endif()

if(NMB_BUILD_TESTS)
  # The same program built with empty pins, for the early-stop path.
  file(WRITE "${NMB_GENERATED}/empty_pins.txt" "  \n")
  nmb_pins_source("${NMB_GENERATED}/empty_pins_data.cpp" "${NMB_GENERATED}/empty_pins.txt")
  nmb_installer_exe(nimbra_installer_nopins "${NMB_GENERATED}/empty_pins_data.cpp")
endif()
