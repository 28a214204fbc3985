# One ctest test per GoogleTest suite of a test executable, named <prefix><suite> and run as
# `<executable> --gtest_filter=<suite>.*`; the suites named in TESSARANTH_ISOLATED_SUITES keep a
# test per process (<prefix><suite>.<test>), since they rely on process-wide state that a test
# cannot put back (a library's cached bus connection, for one). A process per test paid the sanitizers' start-up and
# leak scan, the shared libraries' loading and Qt's start once per test, which was most of the
# suite's CPU; a suite's tests share their set-up code and run in declaration order anyway.
#
# The suites are listed after each link (`--gtest_list_tests`) into <target>_suites.txt; the
# include file written here turns that list into tests when ctest reads the folder.

set(TESSARANTH_LIST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/list-test-suites.cmake")

# Properties as set_tests_properties takes them (name value ...). A suite's time-out grows with
# its number of tests, since ctest's own --timeout would otherwise apply to the whole suite; the
# suites named in TESSARANTH_SLOW_SUITES, whose single runs take minutes under the sanitizers on a
# busy machine, get the longest, 30 minutes. The suites named in TESSARANTH_SERIAL_SUITES load the
# whole machine on purpose and run alone, so that their load never becomes another test's.
function(tessaranth_test_suites target)
  cmake_parse_arguments(ARG "" "PREFIX" "PROPERTIES" ${ARGN})
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.txt")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  list(JOIN TESSARANTH_ISOLATED_SUITES "," isolated)
  set(slow "${TESSARANTH_SLOW_SUITES}")
  set(serial "${TESSARANTH_SERIAL_SUITES}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DEXECUTABLE=$<TARGET_FILE:${target}>" "-DOUTPUT=${list_file}"
      "-DISOLATED=${isolated}" -P "${TESSARANTH_LIST_SUITES_SCRIPT}"
    BYPRODUCTS "${list_file}"
    VERBATIM)
  # Bracket arguments keep every property value whole, ';' and quotes included.
  set(properties "")
  foreach(item IN LISTS ARG_PROPERTIES)
    string(APPEND properties " [==[${item}]==]")
  endforeach()
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(slow [==[${slow}]==])
set(serial [==[${serial}]==])
if(EXISTS [==[${list_file}]==])
  file(STRINGS [==[${list_file}]==] lines)
  foreach(line IN LISTS lines)
    string(REPLACE \" \" \";\" fields \"\${line}\")
    list(GET fields 0 suite)
    list(GET fields 1 count)
    math(EXPR timeout \"240 + 60 * \${count}\")
    list(FIND slow \"\${suite}\" slow_at)
    if(NOT slow_at EQUAL -1)
      set(timeout 1800)
    endif()
    if(timeout GREATER 1800)
      set(timeout 1800)
    endif()
    set(filter \"\${suite}\")
    if(NOT suite MATCHES \"[.]\")
      string(APPEND filter \".*\")
    endif()
    add_test(\"${ARG_PREFIX}\${suite}\" [==[$<TARGET_FILE:${target}>]==] \"--gtest_filter=\${filter}\")
    set_tests_properties(\"${ARG_PREFIX}\${suite}\" PROPERTIES${properties} TIMEOUT \${timeout})
    list(FIND serial \"\${suite}\" serial_at)
    if(NOT serial_at EQUAL -1)
      set_tests_properties(\"${ARG_PREFIX}\${suite}\" PROPERTIES RUN_SERIAL TRUE)
    endif()
  endforeach()
else()
  add_test([==[${ARG_PREFIX}NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
