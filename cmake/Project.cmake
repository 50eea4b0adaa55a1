# Build rules shared by every target of the project.

if(ZV_SANITIZE)
  # Applied to everything so that no object built without instrumentation
  # hides a fault from the ones built with it.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -O1 -g)
  add_link_options(-fsanitize=address,undefined)
endif()

# Our own code is warning-free; third-party code is not held to it.
function(zv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # g++ 12 at -O3 (Release) reports overlapping copies inside std::string's own code and
  # uninitialized reads through std::optional that cannot happen (GCC bugs 105329
  # and 105562); they stay warnings there, not errors. The test build (-O1) and the
  # run build (-O2) have none.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-error=restrict>
                                           $<$<CONFIG:Release>:-Wno-error=maybe-uninitialized>)
endfunction()

# zv_library(NAME <target> [SOURCES ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A library with its public headers under include/.
function(zv_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
    target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                           PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    zv_warnings(${ARG_NAME})
  else()
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_PUBLIC_LIBS})
  endif()
endfunction()

# zv_test(NAME <target> SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest binary, run by CTest as one test. Tests find the shared
# conformance data through ZV_SHARED_DIR and write only below a temporary folder.
function(zv_test)
  if(NOT ZV_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${ARG_NAME} PRIVATE ZV_SHARED_DIR="${ZV_SHARED_DIR}"
                                                 ZV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  zv_warnings(${ARG_NAME})
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
  # Only ends a run that is stuck: the slowest binary takes minutes on two busy
  # cores; a test's own waits give up long before this.
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT 1800)
  if(ARG_LABELS)
    set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# zv_fuzzer(NAME <target> SOURCES ... LIBS ...): a libFuzzer target, built with clang
# when ZV_FUZZ is on.
function(zv_fuzzer)
  if(NOT ZV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS})
  target_compile_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
endfunction()

if(ZV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    message(FATAL_ERROR "The fuzzers need clang 16 (scripts/setup-fuzz.sh; CXX=clang++-16)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -g -O1)
  add_link_options(-fsanitize=address,undefined)
  # libstdc++ 12 hides <expected> unless the compiler announces C++20 concepts in
  # full, which clang 16 does not although it compiles them.
  add_compile_options(-Wno-macro-redefined -D__cpp_concepts=202002L)
endif()
