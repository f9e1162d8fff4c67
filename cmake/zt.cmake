# Project-wide compile settings and helpers.

add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(ZT_WERROR)
  add_compile_options(-Werror)
endif()
add_compile_definitions(_GNU_SOURCE)
if(ZT_TARGET)
  add_compile_definitions(ZT_TARGET_BUILD=1)
else()
  add_compile_definitions(ZT_HOST_BUILD=1)
endif()

if(ZT_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(ZT_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

find_package(Threads REQUIRED)

# cJSON: from the host system, or from the armhf sysroot through CMAKE_FIND_ROOT_PATH.
find_path(CJSON_INCLUDE_DIR cjson/cJSON.h REQUIRED)
find_library(CJSON_LIBRARY NAMES cjson REQUIRED)
add_library(zt_cjson INTERFACE)
target_include_directories(zt_cjson SYSTEM INTERFACE ${CJSON_INCLUDE_DIR})
target_link_libraries(zt_cjson INTERFACE ${CJSON_LIBRARY})

if(ZT_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# zt_add_test(<name> SOURCES ... LIBS ... [PURE])
# One GoogleTest binary; each test case runs in its own process (fresh globals, fresh
# sandbox). PURE marks binaries of pure logic, the ones also built and run for armhf.
function(zt_add_test name)
  cmake_parse_arguments(T "PURE" "" "SOURCES;LIBS" ${ARGN})
  if(ZT_TARGET AND NOT T_PURE)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zt_test_support GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
  set_property(GLOBAL APPEND PROPERTY ZT_TEST_BINARIES ${name})
endfunction()
