# Compiler and linker flags. Ours for what goes into the router image (the
# agent, the start and the stand-in store) come from scripts/flags.sh, as
# the Makefile's do, and go into this folder's rules right after the
# compiler: on every compile and link line of the image ours come first and
# the integrator's last, where CMake puts them and as given, under every
# generator and build type; the last word wins. kelvorn_flags has the
# warnings, for the tests; kelvorn_image what the image's targets add.

# The switches only ever add a protection; off, they add nothing. On MIPS
# RELRO and the stack protector do not pay (docs/cross-building.md).
option(KELVORN_LTO "Link-time optimisation of what goes into the image" ON)
option(KELVORN_PIE "Position-independent executable (-fPIE -pie)" ON)
option(KELVORN_FORTIFY "_FORTIFY_SOURCE=2 (optimised builds)" ON)
option(KELVORN_BIND_NOW "Resolve all symbols at start (-z now)" ON)
set(KELVORN_RELRO "" CACHE STRING "Read-only relocations (-z relro); empty: ON, but OFF on MIPS")
set(KELVORN_STACK_PROTECTOR "" CACHE STRING
    "-fstack-protector-strong; empty: ON, but OFF on MIPS")
# A development build for finding memory errors and undefined behaviour: the
# whole suite, end-to-end runs included, then runs under the sanitizers.
option(KELVORN_SANITIZE "AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
# Every option is checked before it is used, as the Makefile checks its own;
# flags.sh checks the switches it takes.
kelvorn_check_options(REPORT_HOST TLS_CA_FILE TLS_PINNED_KEYS CURL_MAX_TIME SAFE_REPLY SANITIZE
  WERROR BUILD_TESTS UNIT_TESTS INSTALL_APMIB_STANDIN)
if(KELVORN_SANITIZE)
  # Their own instrumentation in place of what would hide or fight it.
  set(KELVORN_LTO OFF)
  set(KELVORN_FORTIFY OFF)
endif()

# Theirs, as the build type's lines have them (a multi-configuration
# generator's: the common ones), for the questions.
string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
set(their_compile "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
set(their_exe_link "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${config}}")
separate_arguments(compiler_args UNIX_COMMAND "${CMAKE_CXX_COMPILER_ARG1}")
set(compiler "${CMAKE_CXX_COMPILER}" ${compiler_args})
set(switches "")
foreach(switch LTO PIE FORTIFY BIND_NOW RELRO STACK_PROTECTOR WERROR)
  list(APPEND switches "KELVORN_${switch}=${KELVORN_${switch}}")
endforeach()
execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/../scripts/flags.sh ${switches}
                        "CXXFLAGS=${their_compile}" "LDFLAGS=${their_exe_link}"
                        "LDLIBS=${CMAKE_CXX_STANDARD_LIBRARIES}"
                        "SOURCE_DIR=${CMAKE_SOURCE_DIR}" "BUILD_DIR=${CMAKE_BINARY_DIR}" ${compiler}
                OUTPUT_VARIABLE flags RESULT_VARIABLE failed)
if(failed OR NOT flags MATCHES "^([^\n]*)\n([^\n]*)\n([^\n]*)\n$")
  message(FATAL_ERROR "kelvorn: no flags for the image from scripts/flags.sh: see above")
endif()
set(ours_compile "${CMAKE_MATCH_1}")
set(ours_link "${CMAKE_MATCH_2}")
separate_arguments(warnings UNIX_COMMAND "${CMAKE_MATCH_3}")
# The stand-in store, a shared library, without PIE's words (CMake adds
# -fPIC after ours).
string(REGEX REPLACE " -fPIE -pie$" "" ours_shared_link "${ours_link}")
message(STATUS "kelvorn: compile ${ours_compile}\n   link ${ours_link}")

foreach(rule COMPILE_OBJECT LINK_EXECUTABLE CREATE_SHARED_LIBRARY)
  set(kelvorn_plain_${rule} "${CMAKE_CXX_${rule}}")
endforeach()
string(REPLACE "<FLAGS>" "${ours_compile} <FLAGS>" CMAKE_CXX_COMPILE_OBJECT
       "${CMAKE_CXX_COMPILE_OBJECT}")
string(REPLACE "<CMAKE_CXX_COMPILER>" "<CMAKE_CXX_COMPILER> ${ours_link}" CMAKE_CXX_LINK_EXECUTABLE
       "${CMAKE_CXX_LINK_EXECUTABLE}")
string(REPLACE "<CMAKE_CXX_COMPILER>" "<CMAKE_CXX_COMPILER> ${ours_shared_link}"
       CMAKE_CXX_CREATE_SHARED_LIBRARY "${CMAKE_CXX_CREATE_SHARED_LIBRARY}")

add_library(kelvorn_flags INTERFACE)
target_compile_options(kelvorn_flags INTERFACE ${warnings})
add_library(kelvorn_image INTERFACE)
if(KELVORN_SANITIZE)
  set(sanitize -fsanitize=address,undefined -fno-sanitize-recover=all)
  target_compile_options(kelvorn_image INTERFACE ${sanitize} -fno-omit-frame-pointer -g)
  target_link_options(kelvorn_image INTERFACE ${sanitize})
  target_link_libraries(kelvorn_flags INTERFACE kelvorn_image)
endif()

# The C library, its loader, and a strip, from a program built as the agent.
include(${CMAKE_CURRENT_LIST_DIR}/libc.cmake)

# Makes `target` part of the image. Its folder's rules carry ours: an image
# target made elsewhere is made in the top folder.
function(kelvorn_image_target target)
  target_link_libraries(${target} PRIVATE kelvorn_image)
endfunction()
