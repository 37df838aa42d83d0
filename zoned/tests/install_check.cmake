# install_check.cmake - installs the zone service's component into a fresh prefix and checks
# that the unit, the example configurations and the README are where an operator looks for them.
# Run by CTest (ZonedInstallRules) with BUILD_DIR and PREFIX.
#
# Part of the zone service's tests; changed by whoever maintains the zone service.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                        --component zoned
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(path lib/systemd/system/corvane-zoned.service share/doc/corvane-zoned/examples/zoned.toml
             share/doc/corvane-zoned/examples/haproxy.cfg share/doc/corvane-zoned/README.md)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(READ "${PREFIX}/lib/systemd/system/corvane-zoned.service" unit)
foreach(needed "ExecStart=${PREFIX}/bin/corvane-zoned serve --config" "DynamicUser=yes"
               "ProtectSystem=strict" "PrivateTmp=yes" "NoNewPrivileges=yes")
  string(FIND "${unit}" "${needed}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the unit lacks: ${needed}")
  endif()
endforeach()
if(unit MATCHES "@[A-Z_]+@")
  message(FATAL_ERROR "the unit holds a placeholder: ${CMAKE_MATCH_0}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
