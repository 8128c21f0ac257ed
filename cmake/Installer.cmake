# The product executable, its resources and build pins, and the stand-in full installer.

# A tiny Windows program that the hand-off starts in tests and in the demo.
add_executable(standin_full_installer tools/standin_installer/main.cpp)
target_link_options(standin_full_installer PRIVATE -municode)
set_target_properties(standin_full_installer PROPERTIES OUTPUT_NAME "standin-full-installer")

function(nmb_pins_source out pins_file)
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
  add_executable(${target} WIN32 src/win/main.cpp ${pins_cpp} ${NMB_RESOURCES})
  get_property(libraries GLOBAL PROPERTY NMB_LIBRARIES)
  target_link_libraries(${target} PRIVATE ${libraries})
  target_link_options(${target} PRIVATE -municode)
endfunction()

nmb_installer_exe(nimbra_installer "${NMB_GENERATED}/pins_data.cpp")
set_target_properties(nimbra_installer PROPERTIES OUTPUT_NAME "Nimbra-Installer")

if(NMB_BUILD_TESTS)
  # The same program built with empty pins, for the early-stop path.
  file(WRITE "${NMB_GENERATED}/empty_pins.txt" "  \n")
  nmb_pins_source("${NMB_GENERATED}/empty_pins_data.cpp" "${NMB_GENERATED}/empty_pins.txt")
  nmb_installer_exe(nimbra_installer_nopins "${NMB_GENERATED}/empty_pins_data.cpp")
endif()
