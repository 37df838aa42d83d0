# install_check.cmake - installs the zone service's component into a fresh prefix and checks
# that everything an operator runs and reads is where the unit and the README say: the binary
# the unit runs, the unit, the configuration, the log rotation, the key's group, the Prometheus
# files, the examples and the README; then `systemd-analyze verify` on the unit where the tool is
# there. Run by CTest (ZonedInstallRules) with BUILD_DIR, PREFIX and SYSTEMD_ANALYZE (empty
# when missing).
#
# Part of the zone service's tests; changed by whoever maintains the zone service.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                        --component zoned
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(path bin/corvane-zoned lib/systemd/system/corvane-zoned.service
             etc/corvane-zoned/zoned.toml etc/logrotate.d/corvane-zoned
             etc/sysusers.d/corvane-zoned.conf
             share/corvane-zoned/prometheus/prometheus.yml
             share/corvane-zoned/prometheus/corvane-zoned-alerts.yml
             share/corvane-zoned/prometheus/grafana-dashboard.json
             share/doc/corvane-zoned/examples/zoned.toml
             share/doc/corvane-zoned/examples/haproxy.cfg share/doc/corvane-zoned/README.md)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
execute_process(COMMAND "${PREFIX}/bin/corvane-zoned" --version RESULT_VARIABLE status
                OUTPUT_VARIABLE version)
if(NOT status EQUAL 0 OR NOT version MATCHES "^corvane-zoned ")
  message(FATAL_ERROR "the installed binary does not run: ${status} ${version}")
endif()
file(READ "${PREFIX}/lib/systemd/system/corvane-zoned.service" unit)
foreach(needed "ExecStart=${PREFIX}/bin/corvane-zoned serve --config ${PREFIX}/etc/corvane-zoned/zoned.toml"
               "DynamicUser=yes" "ProtectSystem=strict" "PrivateTmp=yes" "NoNewPrivileges=yes"
               "SupplementaryGroups=ssl-cert")
  string(FIND "${unit}" "${needed}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the unit lacks: ${needed}")
  endif()
endforeach()
if(unit MATCHES "@[A-Z_]+@")
  message(FATAL_ERROR "the unit holds a placeholder: ${CMAKE_MATCH_0}")
endif()
file(READ "${PREFIX}/etc/sysusers.d/corvane-zoned.conf" sysusers)
if(NOT sysusers MATCHES "\ng ssl-cert ")
  message(FATAL_ERROR "the key's group is not made: ${sysusers}")
endif()
# A second install keeps the operator's configuration.
file(WRITE "${PREFIX}/etc/corvane-zoned/zoned.toml" "# the operator's\n")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                        --component zoned OUTPUT_QUIET)
file(READ "${PREFIX}/etc/corvane-zoned/zoned.toml" config)
if(NOT config STREQUAL "# the operator's\n")
  message(FATAL_ERROR "the install wrote over the configuration")
endif()
if(SYSTEMD_ANALYZE)
  execute_process(COMMAND ${SYSTEMD_ANALYZE} verify
                          "${PREFIX}/lib/systemd/system/corvane-zoned.service"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0 OR out MATCHES "corvane-zoned")
    message(FATAL_ERROR "systemd-analyze verify: ${status}\n${out}")
  endif()
else()
  message(STATUS "systemd-analyze is not here: the unit is not verified")
endif()
file(REMOVE_RECURSE "${PREFIX}")
