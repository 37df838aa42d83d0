# windows-host-deps.cmake - the header-only libraries of the stand-in host and the session runner
# for the 32-bit Windows build (CZ_WINDOWS_HOST), taken from the Debian packages of the build
# machine: Boost.DateTime (libboost-dev), toml++ (libtomlplusplus-dev), nlohmann/json
# (nlohmann-json3-dev) and CLI11 (libcli11-dev).
#
# /usr/include itself must not reach the cross compiler (glibc's headers would stand in front of
# mingw-w64's), so the build tree gets a folder of links to just those four header trees, the
# include folder (-isystem) of the imported targets below. They carry the names the Linux build
# gets from find_package, so simhost/ and runner/ link them the same way on both builds.
#
# Boost.DateTime needs no compiled part for what the stand-in host uses (posix_time_zone,
# local_date_time): Debian's libboost_date_time holds only a dummy symbol since 1.73.
include_guard(GLOBAL)

set(CZ_HOST_HEADER_ROOT "/usr/include" CACHE PATH
    "Where the Windows host's header-only libraries (boost, toml++, nlohmann, CLI) are found")
set(cz_header_links "${CMAKE_BINARY_DIR}/windows-host-headers")
file(MAKE_DIRECTORY "${cz_header_links}")
foreach(tree boost toml++ nlohmann CLI)
  set(source "${CZ_HOST_HEADER_ROOT}/${tree}")
  if(NOT IS_DIRECTORY "${source}")
    message(FATAL_ERROR "CZ_WINDOWS_HOST: ${source} is missing; scripts/install-deps.sh installs "
                        "the header packages (libboost-dev, libtomlplusplus-dev, "
                        "nlohmann-json3-dev, libcli11-dev)")
  endif()
  file(CREATE_LINK "${source}" "${cz_header_links}/${tree}" SYMBOLIC)
endforeach()

function(cz_header_only_target name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  # The include folder of an imported target is a system one (-isystem): their own warnings are
  # not ours (warnings are errors here).
  set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${cz_header_links}")
  if(ARGN)
    set_property(TARGET ${name} PROPERTY INTERFACE_COMPILE_DEFINITIONS ${ARGN})
  endif()
endfunction()

cz_header_only_target(Boost::date_time BOOST_DATE_TIME_NO_LIB BOOST_ALL_NO_LIB)
# Debian's toml++ is a shared library on Linux; here it is compiled into the program.
cz_header_only_target(tomlplusplus::tomlplusplus TOML_HEADER_ONLY=1)
cz_header_only_target(nlohmann_json::nlohmann_json)
cz_header_only_target(CLI11::CLI11)
