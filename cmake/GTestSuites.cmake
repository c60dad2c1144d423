# bnv_add_gtest_suites(TARGET [SPLIT suite...]): one CTest entry per GoogleTest
# suite of TARGET, named after the suite and running it with
# --gtest_filter=Suite.*; the suites named after SPLIT, whose cases each run
# long, get an entry per case instead (Suite.Case), so CTest spreads them over
# the cores.
#
# A suite is the unit because its cases share what the program builds before
# they run: the case tables of parameterised suites (keys, signatures, trees)
# are made when the program starts, so a process per case would make them once
# per case. The suites are listed when CTest runs (through the cross-compiling
# emulator, wine, when there is one), so a cross build needs no emulator to
# build. A program that cannot list its suites gives one failing entry.
function(bnv_add_gtest_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SPLIT")
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  # An entry whose filter matched no case fails instead of passing empty.
  set(no_cases "FAIL_REGULAR_EXPRESSION [==[Running 0 tests]==]")
  file(GENERATE OUTPUT "${script}" CONTENT "\
set(program [==[$<TARGET_FILE:${target}>]==])
set(emulator [==[${CMAKE_CROSSCOMPILING_EMULATOR}]==])
set(split [==[${arg_SPLIT}]==])
execute_process(COMMAND \${emulator} \${program} --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 300)
if(NOT status EQUAL 0)
  add_test([==[${target}-listing]==] \${emulator} \${program} --gtest_list_tests)
  return()
endif()
string(REPLACE \"\\n\" \";\" lines \"\${listing}\")
set(split_at -1)
foreach(line IN LISTS lines)
  # A suite's line is its name and a dot, maybe followed by a comment
  # (Suite.  # TypeParam = ...); its cases follow, indented.
  if(line MATCHES \"^([^ #][^ ]*)\\\\.\")
    set(suite \"\${CMAKE_MATCH_1}\")
    list(FIND split \"\${suite}\" split_at)
    if(split_at EQUAL -1)
      add_test(\"\${suite}\" \${emulator} \${program} \"--gtest_filter=\${suite}.*\")
      set_tests_properties(\"\${suite}\" PROPERTIES TIMEOUT 1200 ${no_cases})
    endif()
  elseif(NOT split_at EQUAL -1 AND line MATCHES \"^  ([^ ]+)\")
    set(name \"\${suite}.\${CMAKE_MATCH_1}\")
    add_test(\"\${name}\" \${emulator} \${program} \"--gtest_filter=\${name}\")
    set_tests_properties(\"\${name}\" PROPERTIES TIMEOUT 1200 ${no_cases})
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
