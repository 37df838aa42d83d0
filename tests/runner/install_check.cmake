# install_check.cmake - installs the build into a fresh prefix and checks that corvane-host finds
# there what its --help points to: the README and the examples, which run as the help writes
# them. Run by CTest (RunnerCli.InstallPutsTheReadmeAndTheExamplesWhereTheHelpPoints) with
# BUILD_DIR and PREFIX.
#
# Part of the session runner's tests; changed by whoever maintains the session runner.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
set(docs "${PREFIX}/share/doc/corvane-host")
foreach(path "${docs}/README.md" "${docs}/examples/drag-buy-line.toml"
             "${docs}/examples/data/xyz-daily.csv")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
execute_process(COMMAND "${PREFIX}/bin/corvane-host" --help OUTPUT_VARIABLE help
                RESULT_VARIABLE status)
foreach(needed "corvane-host run ${docs}/examples/drag-buy-line.toml"
               "described in ${docs}/README.md")
  string(FIND "${help}" "${needed}" at)
  if(NOT status EQUAL 0 OR at LESS 0)
    message(FATAL_ERROR "corvane-host --help (status ${status}) lacks: ${needed}\n${help}")
  endif()
endforeach()
execute_process(COMMAND "${PREFIX}/bin/corvane-host" run ${docs}/examples/drag-buy-line.toml
                        --quiet --out "${PREFIX}/session"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0 OR NOT EXISTS "${PREFIX}/session/transcript.jsonl")
  message(FATAL_ERROR "the installed example did not run: status ${status}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
