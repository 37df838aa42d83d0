# chart_picture.cmake - the tests of the session runner's pictures (corvane_picture_tests).
# Included at the end of tests/CMakeLists.txt; changed by whoever maintains the session runner.
if(NOT TARGET corvane_chart_picture)
  include(${PROJECT_SOURCE_DIR}/runner/chart_picture.cmake)
endif()

add_executable(corvane_picture_tests ${CMAKE_CURRENT_LIST_DIR}/chart_picture_test.cpp
               ${CMAKE_CURRENT_LIST_DIR}/chart_geometry_test.cpp
               ${CMAKE_CURRENT_LIST_DIR}/session_page_test.cpp)
target_include_directories(corvane_picture_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(corvane_picture_tests PRIVATE corvane_chart_picture corvane_study_core
                      GTest::gtest GTest::gtest_main)
gtest_discover_tests(corvane_picture_tests DISCOVERY_TIMEOUT 60)

# rsvg-convert (Debian librsvg2-bin) lets a test hand the pictures to a real SVG reader; without
# it that test is skipped.
find_program(CZ_RSVG_CONVERT rsvg-convert)
if(CZ_RSVG_CONVERT)
  target_compile_definitions(corvane_picture_tests PRIVATE CZ_RSVG_CONVERT="${CZ_RSVG_CONVERT}")
endif()
