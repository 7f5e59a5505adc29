# Run by ctest (see TarnelTestSuites.cmake): lists a test program's gtest
# suites and writes the CTest tests that run them, one a suite.
include_guard(GLOBAL)

# `browser_suites`: the suites whose tests drive a browser. They take the
# resource lock "browser", so that one runs at a time: started together
# (they are among the longest, so they start first) they starved each
# other's pages past what a screenshot waits for.
function(tarnel_list_suites program listed prefix working_directory list_timeout timeout weight browser_suites)
  execute_process(
    COMMAND "${program}" --gtest_list_tests
    WORKING_DIRECTORY "${working_directory}"
    TIMEOUT ${list_timeout}
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Could not list the tests of ${program} (${result}):\n${output}${errors}")
  endif()

  # gtest lists a suite as "Name." (a typed or parameterised one with a
  # "/" in its name and a comment after it), then each of its tests
  # indented; other lines (gtest_main's greeting) are not suites.
  string(REPLACE ";" "\\;" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suites "")
  set(counts "")
  set(in_suite FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( +#.*)?$")
      set(suite ${CMAKE_MATCH_1})
      # gtest leaves a disabled suite out of a filter's run anyway.
      if(suite MATCHES "^DISABLED_")
        set(in_suite FALSE)
      else()
        list(APPEND suites ${suite})
        list(APPEND counts 0)
        set(in_suite TRUE)
      endif()
    elseif(in_suite AND line MATCHES "^  [A-Za-z_]")
      list(POP_BACK counts count)
      math(EXPR count "${count} + 1")
      list(APPEND counts ${count})
    else()
      set(in_suite FALSE)
    endif()
  endforeach()

  # ctest starts the tests of highest cost first; a suite's is its number
  # of tests times the program's weight, so that the long suites do not
  # start last and hold up the end of a run.
  set(script "")
  foreach(suite count IN ZIP_LISTS suites counts)
    math(EXPR cost "${count} * ${weight}")
    set(name "${prefix}/${suite}")
    # A parameterised suite is listed as Prefix/Fixture, a typed one as
    # Fixture/N.
    string(REGEX REPLACE "^.*/" "" fixture "${suite}")
    string(REGEX REPLACE "/.*$" "" typed "${suite}")
    # ctest reads this without policies set, so no IN_LIST.
    list(FIND browser_suites "${fixture}" as_fixture)
    list(FIND browser_suites "${typed}" as_typed)
    set(lock "")
    if(as_fixture GREATER -1 OR as_typed GREATER -1)
      set(lock " RESOURCE_LOCK browser")
    endif()
    string(APPEND script
      "add_test([==[${name}]==] [==[${program}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${working_directory}]==]"
      " TIMEOUT ${timeout} COST ${cost}${lock})\n")
  endforeach()
  # A program that lists nothing was listed wrongly: its tests would be
  # lost without a word.
  if(suites STREQUAL "")
    message(FATAL_ERROR "${program} listed no test suite:\n${output}${errors}")
  endif()
  file(WRITE "${listed}" "${script}")
endfunction()
