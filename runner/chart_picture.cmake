# chart_picture.cmake - the session runner's pictures (corvane_chart_picture): a chart as SVG and
# the session page as HTML. Included by runner/CMakeLists.txt and by tests/chart_picture.cmake.
# Changed by whoever maintains the session runner. Safe to include more than once, from any
# directory: the target is defined by the first include only.
include_guard(GLOBAL)
add_library(corvane_chart_picture STATIC
  ${CMAKE_CURRENT_LIST_DIR}/picture_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chart_reading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chart_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chart_svg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_page.cpp)
target_include_directories(corvane_chart_picture PUBLIC ${PROJECT_SOURCE_DIR})
# The page reads zone answers with the study's own record reader.
target_link_libraries(corvane_chart_picture PUBLIC corvane_simhost corvane_study_core)
