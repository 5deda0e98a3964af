include(GoogleTest)

# velmora_add_test_folder(NAME [LIBS lib...])
# One test binary per folder: every .cpp of tests/NAME becomes test_NAME,
# linked with the shared test support library and the given libraries.
# Tests run in the pinned time zone and on Qt's offscreen platform.
function(velmora_add_test_folder name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE ${ARG_LIBS} velmora_test_support
                        GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(test_${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TZ=Asia/Shanghai;QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8"
               TIMEOUT 300)
endfunction()
