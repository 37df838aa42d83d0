# curl_transport.cmake - the session runner's real HTTPS transfer (libcurl) as the static library
# corvane_curl_transport. Included by the runner's CMakeLists and by the transfer's tests; changed
# by whoever maintains the session runner. Safe to include more than once, from any folder.
include_guard(GLOBAL)
find_package(CURL REQUIRED)

add_library(corvane_curl_transport STATIC ${CMAKE_CURRENT_LIST_DIR}/curl_transport.cpp)
target_include_directories(corvane_curl_transport PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(corvane_curl_transport PUBLIC corvane_simhost PRIVATE CURL::libcurl)
