# Shared build settings and helpers for every component.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# OpenSSL's libcrypto, always linked statically: the C libraries must need
# only the C runtime, and one copy everywhere keeps behaviour identical.
find_library(VELMARIN_LIBCRYPTO_A NAMES libcrypto.a REQUIRED)
find_path(VELMARIN_OPENSSL_INCLUDE openssl/evp.h REQUIRED)
add_library(velmarin_libcrypto STATIC IMPORTED GLOBAL)
set_target_properties(velmarin_libcrypto PROPERTIES
  IMPORTED_LOCATION ${VELMARIN_LIBCRYPTO_A}
  INTERFACE_INCLUDE_DIRECTORIES ${VELMARIN_OPENSSL_INCLUDE}
  INTERFACE_LINK_LIBRARIES "Threads::Threads;${CMAKE_DL_LIBS}")

find_package(nlohmann_json 3 REQUIRED)

if(VELMARIN_TESTS)
  find_package(GTest REQUIRED)
endif()

set(VELMARIN_DEFAULT_VECTORS_DIR "${CMAKE_SOURCE_DIR}/../shared/vectors")

# Each test program links the static app core: about half a gigabyte of
# memory per link, gigabytes under the sanitizers; a pool sized by memory
# keeps a many-core machine from running out.
cmake_host_system_information(RESULT VELMARIN_MEMORY_MB QUERY TOTAL_PHYSICAL_MEMORY)
if(VELMARIN_SANITIZE)
  math(EXPR VELMARIN_LINK_JOBS "${VELMARIN_MEMORY_MB} / 6144")
else()
  math(EXPR VELMARIN_LINK_JOBS "${VELMARIN_MEMORY_MB} / 2048")
endif()
if(VELMARIN_LINK_JOBS LESS 1)
  set(VELMARIN_LINK_JOBS 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS velmarin_link=${VELMARIN_LINK_JOBS})
set(CMAKE_JOB_POOL_LINK velmarin_link)

# The static archives are only link inputs inside the tree: thin ones name
# their objects instead of holding a second copy (gigabytes under the
# sanitizers).
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# Each program carries the whole core's debug information; compressed, a
# build tree takes a third of the disk. zlib, not the faster zstd: this
# toolchain's valgrind and sanitizer symbolizers read only zlib.
add_link_options(-gz)

# Each function and datum in a section of its own, and a link keeps only the
# sections reached from its entry points (and from the static initialisers,
# which are always kept). The code a library loads but never runs sits
# between the code it runs, and the kernel maps a file's pages in runs around
# each fault: what is dropped is resident memory too. Not under the
# sanitizers or the fuzzer: their trees are for tests, and with their checks
# the app library's link took 12 GB.
if(NOT VELMARIN_SANITIZE AND NOT VELMARIN_FUZZ)
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections)
endif()

if(VELMARIN_SANITIZE)
  # Line tables are all a sanitizer report needs; full debug info only swells
  # every link.
  add_compile_options(-g1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The checks' static data is a third of each test program, and as a
  # position-independent executable every pointer in it is also a dynamic
  # relocation: fixed addresses keep the tree a third smaller.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

if(VELMARIN_FUZZ)
  # Everything is instrumented for coverage; only the fuzz targets get the
  # libFuzzer main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzzers)
endif()

# Every test program and fuzzer links the whole static core, and ld.bfd
# spends most of a test program's link writing its compressed debug sections:
# lld links one in a quarter of the CPU time, with the same flags. What is
# shipped (the program, the libraries) and the benches keep the system linker.
find_program(VELMARIN_LLD ld.lld)
function(velmarin_test_linker target)
  if(VELMARIN_LLD)
    target_link_options(${target} PRIVATE -fuse-ld=lld)
  endif()
endfunction()

# Warnings for our own targets.
function(velmarin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
  if(VELMARIN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A C-interface shared library that links only the C runtime: hidden
# symbols, a version script exporting PREFIX*, static libstdc++ and libcrypto.
#   velmarin_c_library(target PREFIX velmarin_mls_ EXPORTS 42 SOURCES ...)
function(velmarin_c_library target)
  cmake_parse_arguments(A "" "PREFIX;EXPORTS;OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${A_SOURCES})
  velmarin_warnings(${target})
  if(A_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(WRITE ${script} "{\n  global: ${A_PREFIX}*;\n  local: *;\n};\n")
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${script})
  target_link_libraries(${target} PRIVATE ${A_LIBS})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${script} -Wl,--exclude-libs,ALL -Wl,--no-undefined
    -Wl,-z,defs -Wl,-z,now -Wl,--as-needed)
  if(NOT VELMARIN_SANITIZE AND NOT VELMARIN_FUZZ)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    if(VELMARIN_TESTS)
      add_test(NAME ${target}_exports
        COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-exports $<TARGET_FILE:${target}> ${A_PREFIX} ${A_EXPORTS})
      set_tests_properties(${target}_exports PROPERTIES LABELS "unit")
    endif()
  endif()
endfunction()

# A GoogleTest program registered with ctest.
#   velmarin_gtest(name SOURCES ... LIBS ... LABELS unit [DISPLAY] [KEYRING]
#                  [NO_SECRET_SERVICE] [SYSTEM_BUS] [VECTORS] [TIMEOUT s] [SHARDS n])
# Without KEYRING every test runs on a private session bus that can activate
# no service (NO_SECRET_SERVICE is that default, kept for the programs that say so).
# Every program runs the shared main of tests/support (test_support/test_main.h):
# its own HOME and XDG folders, and GTK when a test file includes
# test_support/gtk_test_program.h.
# VECTORS tests report themselves skipped when the public vectors are absent.
# SHARDS splits a program whose run alone would be the suite's longest into n
# ctest entries (name_1of3 ...), each running every n-th test by GoogleTest's
# sharding, so that they run side by side.
function(velmarin_gtest name)
  cmake_parse_arguments(A "DISPLAY;KEYRING;NO_SECRET_SERVICE;SYSTEM_BUS;PULSE;VECTORS" "TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT VELMARIN_TESTS)
    return()
  endif()
  if(VELMARIN_FUZZ)
    # Declared so that test folders configure, but never built or run here.
    add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_LIBS} velmarin_test_support velmarin_test_main GTest::gtest GTest::gmock)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  velmarin_warnings(${name})
  velmarin_test_linker(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} velmarin_test_support velmarin_test_main GTest::gtest GTest::gmock)
  # Libraries the program opens by bare name (the MLS engine) come from the
  # build's lib/.
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
  set(wrap ${CMAKE_SOURCE_DIR}/scripts/test-env)
  set(opts)
  if(A_DISPLAY)
    list(APPEND opts --display)
  endif()
  # A test without KEYRING never meets the session's Secret Service (a
  # developer's real keyring, perhaps locked): it gets a bus of its own that
  # activates nothing, as a session without one would answer.
  if(A_KEYRING)
    list(APPEND opts --keyring)
  else()
    list(APPEND opts --no-secret-service)
  endif()
  if(A_SYSTEM_BUS)
    list(APPEND opts --system-bus)
  endif()
  if(A_PULSE)
    list(APPEND opts --pulse)
  endif()
  set(tests ${name})
  if(A_SHARDS GREATER 1)
    set(tests)
    math(EXPR last "${A_SHARDS} - 1")
    foreach(i RANGE ${last})
      math(EXPR n "${i} + 1")
      list(APPEND tests ${name}_${n}of${A_SHARDS})
    endforeach()
  endif()
  foreach(t ${tests})
    add_test(NAME ${t} COMMAND ${wrap} ${opts} -- $<TARGET_FILE:${name}>)
  endforeach()
  set(labels ${A_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  set(env "VELMARIN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(VELMARIN_SANITIZE)
    # AddressSanitizer intercepts dlopen, so the program's RUNPATH is not the
    # caller's any more: name the build's lib/ for it.
    list(APPEND env "LD_LIBRARY_PATH=${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
  endif()
  set_tests_properties(${tests} PROPERTIES LABELS "${labels}" ENVIRONMENT "${env}")
  if(A_SHARDS GREATER 1)
    foreach(i RANGE ${last})
      list(GET tests ${i} t)
      set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT
        GTEST_TOTAL_SHARDS=${A_SHARDS} GTEST_SHARD_INDEX=${i})
    endforeach()
  endif()
  if(VELMARIN_SANITIZE AND NOT "unit" IN_LIST labels)
    # The sanitizer pass runs only the unit tests; the rest would only fill the disk.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  if(A_TIMEOUT)
    set_tests_properties(${tests} PROPERTIES TIMEOUT ${A_TIMEOUT})
  endif()
  if(A_VECTORS)
    set_tests_properties(${tests} PROPERTIES SKIP_REGULAR_EXPRESSION "VECTORS ABSENT")
  endif()
endfunction()

# A libFuzzer target, built only in the fuzz configuration.
#   velmarin_fuzzer(name SOURCES ... LIBS ...)
function(velmarin_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VELMARIN_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  velmarin_test_linker(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers ${name})
endfunction()

# A Google Benchmark program (never run by ctest).
function(velmarin_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  velmarin_warnings(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  # For bench/ratio_line.h, which every bench prints its ratios with.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
