# Common compile flags and helpers for tests, fuzz targets and benchmarks.

add_compile_options(-Wall -Wextra)
if(HALVO_WERROR)
  add_compile_options(-Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 reports -Wrestrict inside libstdc++'s own string code at -O3 (a compiler
  # false positive on std::string insert/replace), which would fail -Werror builds.
  add_compile_options(-Wno-restrict)
endif()
add_compile_definitions(_FILE_OFFSET_BITS=64)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # Source files are named relative to the project in what the build writes
  # (__FILE__ in the messages of assertions and of ALSA's error macro, debug
  # information): nothing installed holds the build machine's folders. ccache
  # hashes only the new side of a map, so clones elsewhere still share the cache.
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
endif()
# LLVM's linker links the programs faster than the default one (the optimised
# build's 239 links: 43-75 s against 85-101 s on two cores), and a build on few
# cores spends a share of its time in links it cannot overlap.
find_program(HALVO_LLD ld.lld)
if(HALVO_LLD)
  add_link_options(-fuse-ld=lld)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Provider modules are unloaded and loaded again, and copies of one provider
  # under two names run as separate instances. A GNU unique symbol (an inline
  # variable or function-local static the optimiser kept) would be bound
  # process-wide: shared between the copies, and pinning its module for good.
  add_compile_options(-fno-gnu-unique)
endif()

if((HALVO_SANITIZE OR HALVO_TSAN) AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Tracking each variable's location through the optimised, instrumented code
  # takes about a quarter of g++'s time on the large test files under ASan and
  # UBSan; the generated code is the same without it, and the sanitizers'
  # reports need only the line tables.
  add_compile_options(-fno-var-tracking-assignments)
endif()
if(HALVO_LATENESS_TRACE)
  add_compile_definitions(HALVO_LATENESS_TRACE)
endif()
if(HALVO_SANITIZE OR HALVO_TSAN)
  # The sanitizer builds exist to run the tests, not to be fast: -O1 keeps the
  # checks' stacks readable and halves the compile time of the large test files,
  # and line tables are all a report needs.
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
endif()
if(HALVO_SANITIZE)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Sanitizer instrumentation defeats g++'s flow analysis (false reports inside
    # libstdc++'s regex and function code); the optimised build keeps the warning.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(HALVO_FUZZ)
  # Instrument every library for coverage so the fuzzers can steer into the decoders.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(HALVO_SANITIZE OR HALVO_TSAN)
  # The sanitizers record each loaded module's thread-local block from
  # their __tls_get_addr hook, and depending on where the block lands they
  # record it wrong: both take a block that begins 16 bytes into a page for
  # an old C library's layout and read its bounds from the 16 bytes before
  # it, which are the allocator's own chunk header. The race detector marks a
  # range read from before the block; the leak checker is left a range that
  # begins at the allocating thread's number and stack id (seen: 0x48f to
  # 0x3000001591 for the main thread, which calls the exports and is alive at
  # exit) and dies reading it at the program's exit. Either way the test dies
  # in the sanitizer itself, whatever the code did. Thread-locals reached
  # without __tls_get_addr never go that way; the loaded modules' few bytes
  # each come out of the static TLS reserve, which the sanitizer test runs
  # enlarge (scripts/test.sh). The test module_tls_model checks the modules.
  add_compile_options(-ftls-model=initial-exec)
endif()
# The shipped modules are linked with every symbol resolved, so that a library
# left out shows at build time. clang links its sanitizer runtimes into programs
# only, and a module's calls into them are resolved when the module is loaded.
set(HALVO_MODULE_NO_UNDEFINED -Wl,--no-undefined)
if((HALVO_SANITIZE OR HALVO_TSAN) AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(HALVO_MODULE_NO_UNDEFINED)
endif()
if(HALVO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The test executables that also run under the race detector, with everything
# they link or start; that build needs no other target.
add_custom_target(halvo_threaded_tests)

# halvo_library(name [SHARED] SOURCES ... DEPS ...)
# A library whose public include root is the project root, so headers are
# included by their path ("platform/base/Types.h").
function(halvo_library name)
  cmake_parse_arguments(A "SHARED" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(A_SHARED)
    add_library(${name} SHARED ${A_SOURCES})
  else()
    add_library(${name} STATIC ${A_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# One precompiled GoogleTest header for every test executable. Its owner is an
# executable of its own with no definitions beyond the global ones, so that the
# header is valid for each test whatever that test defines for itself.
function(halvo_test_pch_owner)
  if(TARGET halvo_test_pch)
    return()
  endif()
  set(main ${CMAKE_BINARY_DIR}/halvo_test_pch.cpp)
  file(CONFIGURE OUTPUT ${main} CONTENT "int main() { return 0; }\n")
  add_executable(halvo_test_pch EXCLUDE_FROM_ALL ${main})
  target_link_libraries(halvo_test_pch PRIVATE GTest::gtest)
  target_precompile_headers(halvo_test_pch PRIVATE <gtest/gtest.h>)
  # g++ takes a precompiled header only into files of the same optimisation.
  target_compile_options(halvo_test_pch PRIVATE ${HALVO_TEST_SOURCE_OPT})
  halvo_pch_for_ccache(halvo_test_pch)
endfunction()

# ccache hashes a precompiled header only when g++ names it in the preprocessed
# output. Only the targets using one get the flag, so the others keep the cache
# keys they have without it.
function(halvo_pch_for_ccache target)
  if(CMAKE_CXX_COMPILER_LAUNCHER AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
endfunction()

# CTest's limit on one test program guards against a hang. The sanitizer builds
# run the same programs two to three times slower, and a copy starved at nice 19
# on a loaded machine ran a multi-process test past the optimised build's limit
# while passing; their limit grows by the same factor.
set(HALVO_TEST_TIMEOUT 300)
if(HALVO_SANITIZE OR HALVO_TSAN)
  set(HALVO_TEST_TIMEOUT 900)
endif()

# CTest starts the costliest tests first, but only once it has timed them in
# that build tree. A fresh clone has no timings and runs the tests in the order
# they are declared, and the slowest, declared late, then ran on alone at the
# end of each phase. Their seconds in the optimised build on two cores (the
# package test's in the ASan build, where it is the slowest):
set(HALVO_SLOW_TESTS
  packaging_deb_tests=70 configapp_browser_test=58 halvo_media_tests_starved_recording=38
  halvo_tapi_tool_tests_server_restart=34 halvo_tapi_tool_tests_reconnect_then_open=30
  halvo_media_tests=23
  provider_core_calls_tests=26 platform_registry_tests=23
  rovido_shared_tests=22 wavedrv_peer_tests=22 certs_client_tests=20
  provider_core_inventory_tests=18 rovido_stream_interop_tests=17
  configapp_update_browser_test=16 provider_media_host_tests=15 certs_tftp_tests=12
  provider_lines_conference_e2e_tests=12 cti_wire_corpus_tests=12 wavesrv_module_tests=11)

# halvo_test_cost(name): gives a test its cost from the table above, if listed.
function(halvo_test_cost name)
  foreach(entry IN LISTS HALVO_SLOW_TESTS)
    if(entry MATCHES "^${name}=([0-9]+)$")
      set_tests_properties(${name} PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()

# How the tests' own sources are compiled in every configuration.
set(HALVO_TEST_SOURCE_OPT -O0)
if(HALVO_SANITIZE)
  # The undefined-behaviour checks of every pointer use and every sum in the
  # assertion macros' code made up a third of the build's time on the large test
  # files. The code under test keeps them; the tests keep the address checks,
  # so a test's own buffers handed to that code still have their guard zones.
  list(APPEND HALVO_TEST_SOURCE_OPT -fno-sanitize=undefined)
endif()
if(HALVO_FUZZ)
  # The fuzzers steer by the coverage of the code under test, never of a test.
  list(APPEND HALVO_TEST_SOURCE_OPT -fno-sanitize=fuzzer-no-link)
endif()

# halvo_test(name SOURCES ... DEPS ... [LABELS ...])
# A GoogleTest executable registered with CTest. Tests labelled "threaded"
# also run in the ThreadSanitizer build, which builds only them (the target
# halvo_threaded_tests) and what they need: a program or module a test starts
# or loads must be named with add_dependencies on the test, or it is missing there.
# PARTS part=filter ...: tests of the program that wait long on real time (a
# peer's restart, a recording's length) run as tests of their own, each the
# program with its gtest filter, so that CTest runs them beside the rest of the
# program instead of after it; the program's own test runs what no part takes.
# REPLACES_OPERATOR_NEW: the program defines its own operator new and delete.
function(halvo_test name)
  cmake_parse_arguments(A "REPLACES_OPERATOR_NEW" "" "SOURCES;DEPS;LABELS;PARTS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(A_REPLACES_OPERATOR_NEW AND HALVO_TSAN AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang's C++ driver links the race detector's own operator new into every
    # program, whole, so a program's replacement clashes with it. Linked through
    # the C driver (with the C++ library CMake adds for the C++ objects), the
    # program keeps its replacement, whose malloc and free the detector still sees.
    set_target_properties(${name} PROPERTIES LINKER_LANGUAGE C)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # The code under test keeps the build's optimisation; the test files themselves
  # (assertion macros, tables, fixtures) gain nothing from it and are the
  # heaviest to compile, most of all with the sanitizers' instrumentation.
  target_compile_options(${name} PRIVATE ${HALVO_TEST_SOURCE_OPT})
  if(HALVO_PCH)
    halvo_test_pch_owner()
    target_precompile_headers(${name} REUSE_FROM halvo_test_pch)
    halvo_pch_for_ccache(${name})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # False positives from std::string, std::copy and std::unique_ptr code
      # inlined into the test bodies (a freed pointer's value compared, never read).
      target_compile_options(${name} PRIVATE -Wno-array-bounds -Wno-use-after-free
        -Wno-stringop-overread -Wno-stringop-overflow)
    endif()
  endif()
  if("threaded" IN_LIST A_LABELS)
    add_dependencies(halvo_threaded_tests ${name})
  endif()
  set(tests ${name})
  set(rest "")
  foreach(part IN LISTS A_PARTS)
    if(NOT part MATCHES "^([a-z0-9_]+)=(.+)$")
      message(FATAL_ERROR "halvo_test(${name}): a part is written part=filter, not ${part}")
    endif()
    add_test(NAME ${name}_${CMAKE_MATCH_1} COMMAND ${name} --gtest_filter=${CMAKE_MATCH_2})
    list(APPEND tests ${name}_${CMAKE_MATCH_1})
    string(APPEND rest ":${CMAKE_MATCH_2}")
  endforeach()
  if(rest STREQUAL "")
    add_test(NAME ${name} COMMAND ${name})
  else()
    string(SUBSTRING "${rest}" 1 -1 rest)
    add_test(NAME ${name} COMMAND ${name} --gtest_filter=-${rest})
  endif()
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${HALVO_TEST_TIMEOUT} LABELS "${A_LABELS}"
    ENVIRONMENT "HALVO_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp")
  foreach(test IN LISTS tests)
    halvo_test_cost(${test})
  endforeach()
endfunction()

# halvo_option_parsing_sources(files ...): the files of a program that include
# the header-only command-line parser. Its whole implementation is compiled in
# each of them, and at -O3 that is the slowest file of every program; parsing
# a command line gains nothing from it. Under the sanitizers, whose checks stay
# in, it is unoptimised: instrumented, the parser took a minute and more a file.
function(halvo_option_parsing_sources)
  if(HALVO_SANITIZE OR HALVO_TSAN)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -O0)
  else()
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "$<$<CONFIG:Release>:-O1>")
  endif()
endfunction()

# halvo_fuzz(name SOURCES ... DEPS ... CORPUS dir)
# A libFuzzer target, built only with HALVO_FUZZ (clang). The corpus
# directory is recorded so the test script can run each target for a bound.
function(halvo_fuzz name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT HALVO_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY HALVO_FUZZ_TARGETS "${name} ${A_CORPUS}")
endfunction()

# halvo_bench(name SOURCES ... DEPS ...): a Google Benchmark executable.
function(halvo_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT HALVO_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
