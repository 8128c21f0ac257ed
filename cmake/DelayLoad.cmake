# Which system DLLs the program may name in its import table, and how the others
# are reached.
#
# The installer runs elevated and usually from the user's Downloads folder, where
# any program can drop a DLL. The loader resolves the import table before our
# first line runs, searching the program's own folder first, so only DLLs on the
# system's KnownDLLs list (always mapped from System32, never searched for) may be
# imported directly. Every other system DLL is delay-loaded: its first call loads
# it through LoadLibrary, after main() has limited the search to System32.
#
# To use another system DLL that is not a known DLL, add its import library name
# to NMB_DELAY_LOADED below (one word) and name it in the SYSTEM list of the
# library that calls it, as usual; nmb_library() links the delay-import library
# in its place. tests/e2e/test_pe.py fails on any other DLL in the import table.
set(NMB_DELAY_LOADED
  winhttp   # HTTP client
  bcrypt    # digests and the random generator
  gdiplus   # image decoding (not a known DLL on every supported Windows)
  uxtheme   # window theme
  version   # file version records
  dwmapi    # window composition
  comctl32  # common controls (reached through the manifest's side-by-side assembly)
  msimg32   # alpha blending
  crypt32   # certificates
  secur32   # security packages
  winmm     # timers and sounds
  oleacc    # screen readers (WM_GETOBJECT)
)

set(NMB_DELAY_DIR "${CMAKE_BINARY_DIR}/delayimp")

# nmb_delay_import_library(<out var> <lib>): the path of a delay-import library
# for the system import library lib<lib>.a, made now from its export list.
# Gives an empty path when the toolchain has no such import library.
function(nmb_delay_import_library out lib)
  set(archive "${NMB_DELAY_DIR}/lib${lib}_delay.a")
  if(EXISTS "${archive}")
    set(${out} "${archive}" PARENT_SCOPE)
    return()
  endif()
  find_file(_nmb_import_${lib} "lib${lib}.a" PATHS "${CMAKE_FIND_ROOT_PATH}/lib" NO_DEFAULT_PATH)
  set(import "${_nmb_import_${lib}}")
  if(NOT import)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  find_program(NMB_DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)
  find_program(NMB_NM x86_64-w64-mingw32-nm REQUIRED)
  file(MAKE_DIRECTORY "${NMB_DELAY_DIR}")
  # The DLL's own name as the import library records it.
  execute_process(COMMAND "${NMB_DLLTOOL}" --identify "${import}" OUTPUT_VARIABLE dll
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  # Functions only: a code thunk T <name> beside its __imp_<name> pointer (data
  # cannot be delay-loaded).
  execute_process(COMMAND "${NMB_NM}" -g --defined-only "${import}" OUTPUT_VARIABLE symbols
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[0-9a-f]+ T [^\n]+" thunks "${symbols}")
  set(names "")
  foreach(thunk ${thunks})
    string(REGEX REPLACE "^[0-9a-f]+ T " "" name "${thunk}")
    list(APPEND names "${name}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  list(JOIN names "\n" exports)
  set(def "${NMB_DELAY_DIR}/${lib}.def")
  file(WRITE "${def}" "LIBRARY ${dll}\nEXPORTS\n${exports}\n")
  execute_process(COMMAND "${NMB_DLLTOOL}" --input-def "${def}" --output-delaylib "${archive}"
                  WORKING_DIRECTORY "${NMB_DELAY_DIR}" COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${archive}" PARENT_SCOPE)
endfunction()

# nmb_system_libraries(<out var> <libs>...): the libraries to link for a SYSTEM
# list: the delay-import library for every DLL in NMB_DELAY_LOADED, the name
# itself for the others.
function(nmb_system_libraries out)
  set(result "")
  foreach(lib ${ARGN})
    string(TOLOWER "${lib}" lower)
    if(NMB_WINDOWS AND lower IN_LIST NMB_DELAY_LOADED)
      nmb_delay_import_library(archive "${lower}")
      if(NOT archive)
        message(FATAL_ERROR "no import library lib${lower}.a to delay-load ${lower}.dll from")
      endif()
      list(APPEND result "${archive}")
    else()
      list(APPEND result "${lib}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()
