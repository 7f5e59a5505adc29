# One CTest test per gtest suite of a test program: the suite's tests run
# one after another in one process, as they do when the program is run by
# hand. A sanitized test program takes about 0.2 CPU-seconds to start
# (mostly the loader relocating the sanitizers' records of the modules it
# loads, then the leak scan at exit), which was two fifths of the whole
# test run when each test had a process of its own; a suite is about four
# tests. The suites are listed when ctest runs, from the program as built,
# so adding a test needs no new configure.
#
# A test is named after its program and suite, verbs_batch5/FileHistory:
# two programs may hold suites of one name.
include_guard(GLOBAL)

# tarnel_test_suites(program WORKING_DIRECTORY dir TIMEOUT seconds
#                    [WEIGHT weight] [LIST_TIMEOUT seconds]
#                    [BROWSER_SUITES suite...])
# WEIGHT (1 unless given) scales the cost ctest orders the suites by: a
# program whose tests take long has its suites started first. The
# BROWSER_SUITES drive a browser, and run one at a time.
function(tarnel_test_suites program)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "WORKING_DIRECTORY;TIMEOUT;WEIGHT;LIST_TIMEOUT" "BROWSER_SUITES")
  # Listing a sanitized program's tests can take several seconds on a busy
  # machine, and a listing cut short fails the whole run.
  if(NOT arg_LIST_TIMEOUT)
    set(arg_LIST_TIMEOUT 120)
  endif()
  if(NOT arg_WEIGHT)
    set(arg_WEIGHT 1)
  endif()
  string(REGEX REPLACE "_test$" "" prefix ${program})
  set(lister ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/TarnelListSuites.cmake)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${program})
  set(include_file ${base}_suites_include.cmake)
  # What ctest reads for this program: the list is made again only when the
  # program, these lines or the lister are newer than it.
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(tarnel_program [==[$<TARGET_FILE:${program}>]==])
set(tarnel_listed [==[${base}_suites.cmake]==])
if(NOT EXISTS \"\${tarnel_program}\")
  add_test([==[${prefix}_NOT_BUILT]==] [==[${prefix}_NOT_BUILT]==])
else()
  if(NOT EXISTS \"\${tarnel_listed}\" OR \"\${tarnel_program}\" IS_NEWER_THAN \"\${tarnel_listed}\"
     OR [==[${include_file}]==] IS_NEWER_THAN \"\${tarnel_listed}\"
     OR [==[${lister}]==] IS_NEWER_THAN \"\${tarnel_listed}\")
    include([==[${lister}]==])
    tarnel_list_suites(\"\${tarnel_program}\" \"\${tarnel_listed}\" [==[${prefix}]==]
      [==[${arg_WORKING_DIRECTORY}]==] ${arg_LIST_TIMEOUT} ${arg_TIMEOUT} ${arg_WEIGHT}
      [==[${arg_BROWSER_SUITES}]==])
  endif()
  include(\"\${tarnel_listed}\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# The weight of a test source's suites: ${table}_${prefix} where the table
# names the source's module (the first word of its test name), else
# ${table}_default.
function(tarnel_test_weight out table prefix)
  if(DEFINED ${table}_${prefix})
    set(${out} ${${table}_${prefix}} PARENT_SCOPE)
  else()
    set(${out} ${${table}_default} PARENT_SCOPE)
  endif()
endfunction()

# The suites of a test source that drive a browser: every suite of a source
# that asks for one (TARNEL_REQUIRE_BROWSER), and those named ...InChromium
# among a source's others.
function(tarnel_browser_suites out test_file)
  file(READ ${test_file} text)
  string(REGEX MATCHALL "\n(TEST|TEST_F|TEST_P|TYPED_TEST)\\([A-Za-z_0-9]+," tests "\n${text}")
  set(asks_for_one FALSE)
  if(text MATCHES "TARNEL_REQUIRE_BROWSER")
    set(asks_for_one TRUE)
  endif()
  set(suites "")
  foreach(test IN LISTS tests)
    string(REGEX REPLACE "^\n[A-Z_]+\\(([A-Za-z_0-9]+),$" "\\1" suite "${test}")
    if(asks_for_one OR suite MATCHES "InChromium$")
      list(APPEND suites ${suite})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(${out} "${suites}" PARENT_SCOPE)
endfunction()
