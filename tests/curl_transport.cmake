# curl_transport.cmake - the tests of the session runner's real HTTPS transfer: a local HTTPS
# server on 127.0.0.1 (cpp-httplib with OpenSSL) with certificates the openssl command line makes
# at test time. Included at the end of tests/CMakeLists.txt; changed by whoever maintains the
# session runner. Every test name starts with "CurlTransport".
if(NOT TARGET corvane_curl_transport)
  include(${PROJECT_SOURCE_DIR}/runner/curl_transport.cmake)
endif()

find_package(PkgConfig REQUIRED)
# Debian's cpp-httplib is a compiled library; its pkg-config file names the options it was built
# with, which every user of its header must define alike.
pkg_check_modules(CZ_TRANSPORT_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)
find_program(CZ_OPENSSL_COMMAND openssl REQUIRED)

add_executable(corvane_transport_tests
  ${CMAKE_CURRENT_LIST_DIR}/curl_transport_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/local_https_server.cpp
)
target_include_directories(corvane_transport_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(corvane_transport_tests PRIVATE
  corvane_curl_transport corvane_simhost corvane_study_core
  PkgConfig::CZ_TRANSPORT_HTTPLIB OpenSSL::SSL OpenSSL::Crypto Threads::Threads
  GTest::gtest GTest::gtest_main)
target_compile_definitions(corvane_transport_tests PRIVATE
  CZ_OPENSSL_COMMAND="${CZ_OPENSSL_COMMAND}"
  CZ_STUDY_LIBRARY_PATH="$<TARGET_FILE:corvane_zones>")
gtest_discover_tests(corvane_transport_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
