# One library per folder of src/, each linked only to modules declared
# before it, so that the layers can depend only downward. The libraries are
# static, or shared with TARNEL_SHARED: a sanitized tree of several hundred
# programs, each holding its own copy of the core, otherwise fills tens of
# gigabytes of disk.
#
# A module sees its own headers and those of its dependencies, and nothing
# else: its include folder holds a single link, <binary>/include/<name>/<name>,
# to src/<name>. An include of a higher module's header therefore fails to
# build instead of quietly tying the layers together.

set_property(GLOBAL PROPERTY TARNEL_MODULES "")

# tarnel_module(<name> [USES <module>...] [SYSTEM <library>...])
function(tarnel_module name)
  cmake_parse_arguments(PARSE_ARGV 1 MODULE "" "" "USES;SYSTEM")
  get_property(declared GLOBAL PROPERTY TARNEL_MODULES)
  foreach(used IN LISTS MODULE_USES)
    if(NOT used IN_LIST declared)
      message(FATAL_ERROR "module ${name} uses ${used}, which is not declared below it")
    endif()
  endforeach()

  set(folder ${PROJECT_SOURCE_DIR}/src/${name})
  set(include_root ${PROJECT_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${include_root})
  file(CREATE_LINK ${folder} ${include_root}/${name} SYMBOLIC)

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  set(target tarnel_${name})
  list(TRANSFORM MODULE_USES PREPEND tarnel_ OUTPUT_VARIABLE used_targets)
  if(sources)
    add_library(${target} ${TARNEL_LIBRARY_KIND} ${sources})
    target_include_directories(${target} PUBLIC ${include_root})
    target_link_libraries(${target} PUBLIC ${used_targets} ${MODULE_SYSTEM})
    tarnel_kernel_flags(${sources})
    tarnel_unity(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${include_root})
    target_link_libraries(${target} INTERFACE ${used_targets} ${MODULE_SYSTEM})
  endif()
  set_property(GLOBAL APPEND PROPERTY TARNEL_MODULES ${name})
endfunction()

# Every folder of src/ must be a declared module, and src/ itself holds no
# files: a forgotten folder would otherwise build into nothing.
function(tarnel_check_modules)
  get_property(declared GLOBAL PROPERTY TARNEL_MODULES)
  file(GLOB entries RELATIVE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/*)
  foreach(entry IN LISTS entries)
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${entry})
      message(FATAL_ERROR "src/${entry}: files belong in a module's folder")
    elseif(NOT entry IN_LIST declared)
      message(FATAL_ERROR "src/${entry} is not declared as a module in CMakeLists.txt")
    endif()
  endforeach()
endfunction()
