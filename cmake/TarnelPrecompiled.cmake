# The test programs share one precompiled header of gtest, gmock and the
# standard headers (tests/precompiled/headers.h): parsing them was about a
# third of compiling a test at -O0.
option(TARNEL_TEST_PCH "Test programs share a precompiled header of gtest and the standard headers" ON)

# A target compiled exactly like the test programs that link `support`, for
# which the header is made; the programs reuse it. GCC refuses a header made
# with other flags (-Winvalid-pch, an error under TARNEL_WERROR), so a test
# whose flags differ says so at once rather than silently parsing it all.
function(tarnel_test_headers anchor support)
  if(NOT TARNEL_TEST_PCH)
    return()
  endif()
  add_library(${anchor} OBJECT ${PROJECT_SOURCE_DIR}/tests/precompiled/anchor.cpp)
  target_link_libraries(${anchor} PRIVATE ${support} GTest::gtest_main)
  tarnel_unoptimised_in_debug(${anchor})
  target_precompile_headers(${anchor} PRIVATE ${PROJECT_SOURCE_DIR}/tests/precompiled/headers.h)
endfunction()

function(tarnel_use_test_headers target anchor)
  if(TARNEL_TEST_PCH)
    target_precompile_headers(${target} REUSE_FROM ${anchor})
  endif()
endfunction()
