# The test programs under TARNEL_UNITY: the tests of one module (the first
# folder under tests/ or app/tests/, its sub-folders with it) compiled a
# batch at a time, each batch one program. Compiling a test file at -O0 is
# mostly parsing the headers it shares with its neighbours (the library's,
# gtest's, the standard library's beyond the precompiled header) and
# generating the same inline code again; a batch does that once, and links
# once. Without TARNEL_UNITY every test file is a program of its own.
#
# A batch includes each source by its path relative to the batch file, as
# the library's batches do, so that a clone in another folder still hits the
# compiler cache. CTest runs each gtest suite of a program in a process of
# its own (cmake/TarnelTestSuites.cmake), whatever batch holds it.
include_guard(DIRECTORY)

set(TARNEL_TEST_UNITY_BATCH 16 CACHE STRING "Test sources in one unity batch")

# Paths under the source root compiled alone. In one translation unit the
# anonymous namespaces of a batch's sources are one namespace, so a helper,
# fixture or constant of the same name in two of them clashes; and some
# sources need a program of their own: their own main, a macro that would
# reach the sources after them, compile flags or libraries of their own.
set(tarnel_test_unity_alone
  # Linked with a library, and given definitions, of their own.
  app/tests/preview/model/silhouette_test.cpp
  app/tests/preview/dds/squish_test.cpp
  # A main of its own.
  tests/cli/ossel/release_test.cpp
  # Macros.
  tests/platform/unnamed_file_test.cpp
  tests/scene/roblox/merge_test.cpp
  # Brings the loopback server's Request into the command line's namespace,
  # where the parser's is meant.
  tests/cli/account_test.cpp
  # Its lock() hides the library's from the sources after it.
  tests/verbs/ossel/locks/claimable_test.cpp
  # Its shown() hides the window's from the sources after it.
  app/tests/window/dialogs_test.cpp
  # Means tarnel::testing by testing::, which the gutter fixture's own
  # namespace of that name hides.
  tests/git_bridge/objects_test.cpp
)

# Sources whose anonymous namespace takes in another namespace with a
# using-directive, as path=directive. In a batch the directive would reach
# every source's anonymous namespace after it, so a batch holds only sources
# with the same directive or only sources with none.
set(tarnel_test_unity_using
  tests/lan/message_test.cpp=lan_testing
  tests/lan/peer_server_pipeline_test.cpp=lan_testing
  tests/lan/peer_server_sending_test.cpp=lan_testing
  tests/lan/peer_server_test.cpp=lan_testing
  tests/lan/swarm_lanes_test.cpp=lan_testing
  tests/lan/swarm_pipeline_test.cpp=lan_testing
  tests/lan/swarm_test.cpp=lan_testing
  tests/lan/timed_excuse_test.cpp=lan_testing
  tests/lan/timed_test.cpp=lan_testing
  tests/scene/roblox/same_shape_test.cpp=graph_testing
  tests/tolva_client/interrupted_request_test.cpp=tolva_server
  tests/workspace/store/adding_test.cpp=testing
  tests/workspace/store/processes_test.cpp=testing
  tests/workspace/store/read_test.cpp=testing
  tests/workspace/store/sending_test.cpp=testing
  tests/workspace/store/store_test.cpp=testing
  tests/workspace/store/stretched_lay_test.cpp=testing
  app/tests/views/setup/account_row_test.cpp=testing
  app/tests/views/setup/github_test.cpp=testing
  app/tests/views/setup/goldens_test.cpp=testing
  app/tests/views/setup/in_window_test.cpp=testing
  app/tests/views/setup/panel_test.cpp=testing
)

# Sources of these names are compiled optimised in Debug builds
# (tests/CMakeLists.txt), which a batch's -O0 would undo.
set(tarnel_test_unity_alone_named real_files_test.cpp)

# The group a test source is batched in: its module and its using-directive,
# or nothing for a source compiled alone.
function(tarnel_test_unity_group out source)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source})
  set(${out} "" PARENT_SCOPE)
  get_filename_component(name ${source} NAME)
  if(rel IN_LIST tarnel_test_unity_alone OR name IN_LIST tarnel_test_unity_alone_named)
    return()
  endif()
  # A module's tests, its sub-folders' with them, are batched together: the
  # first folder under tests/ or app/tests/.
  string(REGEX MATCH "^(app/)?tests/[^/]+" folder "${rel}")
  set(key "")
  foreach(entry IN LISTS tarnel_test_unity_using)
    if(entry MATCHES "^${rel}=(.*)$")
      set(key "=${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${folder}${key}" PARENT_SCOPE)
endfunction()

# Writes a batch file only when it changes, so that configuring again keeps
# the build and the cache untouched.
function(tarnel_test_unity_write file sources)
  get_filename_component(dir ${file} DIRECTORY)
  set(text "")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH rel ${dir} ${source})
    string(APPEND text "#include \"${rel}\"\n")
  endforeach()
  tarnel_write_if_changed(${file} "${text}")
endfunction()

# The names a test source defines at namespace scope, from its lines that
# start in the first column, as this tree's sources write them: functions,
# variables, types, gmock matchers. Two sources that define one of the same
# names go into different batches. A name missed here fails the batch's
# compile with a redefinition or an ambiguity; a word taken for a name only
# parts two batches that could have shared one.
function(tarnel_test_unity_names out source)
  tarnel_test_unity_defined(names ${source})
  # A header of the tests' may open such a namespace too.
  get_filename_component(folder ${source} DIRECTORY)
  file(STRINGS ${source} includes REGEX "^#include \"[^\"]+\"")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${include}")
    foreach(dir ${folder} ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/app/tests)
      if(EXISTS ${dir}/${header})
        # A header is guarded against a second inclusion, so the sources
        # that include one header share its names; but two folders' headers
        # of one file name (tree.h) are different files that may define the
        # same names. A header beside its source has its names taken with
        # its path; the shared support's, one file each, clash with none.
        get_filename_component(found ${dir}/${header} ABSOLUTE)
        if(dir STREQUAL folder AND NOT found MATCHES "/support/")
          tarnel_test_unity_defined(defined ${found})
          list(REMOVE_ITEM defined "namespace testing")
          foreach(name IN LISTS defined)
            if(NOT name MATCHES "@")
              list(APPEND names "${name}@${found}")
            endif()
          endforeach()
        endif()
        file(STRINGS ${dir}/${header} opened REGEX "^namespace ")
        foreach(line IN LISTS opened)
          tarnel_test_unity_note_own_testing(names "${line}")
        endforeach()
        break()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The names a file defines at namespace scope, from its lines that start in
# the first column (see tarnel_test_unity_names), and "namespace testing"
# where it opens one of its own.
function(tarnel_test_unity_defined out file)
  file(STRINGS ${file} lines REGEX "^[A-Za-z_]")
  set(names "")
  foreach(line IN LISTS lines)
    # A test is a class of its suite's and its own name; a suite of plain
    # tests clashes with a fixture of that name, not with more plain tests.
    if(line MATCHES "^(TEST|TEST_F|TEST_P)\\(([A-Za-z_][A-Za-z_0-9]*), *([A-Za-z_][A-Za-z_0-9]*)\\)")
      list(APPEND names "${CMAKE_MATCH_2}_${CMAKE_MATCH_3}_Test")
      if(CMAKE_MATCH_1 STREQUAL "TEST")
        list(APPEND names "${CMAKE_MATCH_2}@TEST")
      endif()
      continue()
    endif()
    if(line MATCHES "^(namespace|using namespace|template|TEST|TYPED_TEST|INSTANTIATE|REGISTER|return|case|default|public|private|protected)[ (:<_]")
      tarnel_test_unity_note_own_testing(names "${line}")
      continue()
    endif()
    if(line MATCHES "^(struct|class|union|enum|enum class|enum struct) ([A-Za-z_][A-Za-z_0-9]*)")
      list(APPEND names ${CMAKE_MATCH_2})
    elseif(line MATCHES "^(MATCHER[A-Z_0-9]*|ACTION[A-Z_0-9]*)\\(([A-Za-z_][A-Za-z_0-9]*)")
      list(APPEND names ${CMAKE_MATCH_2})
    elseif(line MATCHES "^[A-Z_0-9]+\\(")
      continue()
    elseif(line MATCHES "^using ([A-Za-z_][A-Za-z_0-9]*) = *([^;]*[^ ;]) *;")
      # An alias may be declared again for the same type.
      string(REPLACE " " "" aliased "${CMAKE_MATCH_2}")
      list(APPEND names "${CMAKE_MATCH_1}@=${aliased}")
    elseif(line MATCHES "^using ([A-Za-z_][A-Za-z_0-9]*) =")
      list(APPEND names ${CMAKE_MATCH_1})
    elseif(line MATCHES "^using ([A-Za-z_0-9:]+::)([A-Za-z_][A-Za-z_0-9]*) *;")
      # The same using-declaration in two sources is no clash.
      list(APPEND names "${CMAKE_MATCH_2}@${CMAKE_MATCH_1}")
    elseif(line MATCHES "^([^(={]*[^A-Za-z_0-9(={])?([A-Za-z_][A-Za-z_0-9]*) *[(={]")
      list(APPEND names ${CMAKE_MATCH_2})
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Adds "namespace testing" to the caller's list named ${list_name} where a
# line opens a namespace named testing other than tarnel::testing, which
# hides tarnel::testing from the sources after it in a batch: such sources
# are batched only with each other.
function(tarnel_test_unity_note_own_testing list_name line)
  if(line MATCHES "^namespace ([A-Za-z_0-9]+::)*testing( |$)" AND NOT line MATCHES "^namespace tarnel::testing( |$)")
    set(${list_name} ${${list_name}} "namespace testing" PARENT_SCOPE)
  endif()
endfunction()

# Sets ${out} to the names of the test programs made of `files` (test
# sources under `base`), each name prefixed by `name_prefix`; and for each
# program P, ${out}_P_sources to the test sources it holds and
# ${out}_P_compiled to what it compiles. A source alone keeps the name it
# has always had (tests/cas/blake3_test.cpp -> cas_blake3_test); a batch is
# named after its module and number (tests/cas -> cas_batch0_test), one of
# several modules' sources after "modules" (modules_batch0_test).
function(tarnel_test_programs out base name_prefix)
  set(programs "")
  set(groups "")
  foreach(source IN LISTS ARGN)
    set(group "")
    if(TARNEL_UNITY)
      tarnel_test_unity_group(group ${source})
    endif()
    if(group STREQUAL "")
      tarnel_test_unity_alone(${source})
      continue()
    endif()
    tarnel_test_unity_names(names ${source})
    if("namespace testing" IN_LIST names)
      string(APPEND group "=own_testing")
      list(REMOVE_ITEM names "namespace testing")
    endif()
    string(MAKE_C_IDENTIFIER "${source}" source_id)
    set(names_${source_id} "${names}")
    string(MAKE_C_IDENTIFIER "${group}" id)
    if(NOT id IN_LIST groups)
      list(APPEND groups ${id})
      set(group_${id}_name "${group}")
      set(group_${id}_sources "")
    endif()
    list(APPEND group_${id}_sources ${source})
  endforeach()

  # A module's sources that share a batch with none of its others (a
  # module of one test, or a helper of the same name in each) are batched
  # with those of other modules, of the same using-directive.
  set(pools "")
  set(weighed "")
  foreach(id IN LISTS groups)
    string(REGEX REPLACE "=.*" "" folder "${group_${id}_name}")
    file(RELATIVE_PATH from_base ${base} ${PROJECT_SOURCE_DIR}/${folder})
    string(REGEX MATCH "=.*" directive "${group_${id}_name}")
    string(REPLACE "=" "_" directive "${directive}")
    tarnel_test_unity_pack(packed ${group_${id}_sources})
    set(number 0)
    foreach(index RANGE 1 ${packed})
      list(LENGTH packed_${index} length)
      if(length EQUAL 1)
        string(MAKE_C_IDENTIFIER "pool${directive}" pool)
        if(NOT pool IN_LIST pools)
          list(APPEND pools ${pool})
          set(${pool}_directive "${directive}")
          set(${pool}_sources "")
        endif()
        string(REGEX REPLACE "^(app/)?tests/" "" module "${folder}")
        string(REPLACE "/" "_" module "${module}")
        if(NOT module IN_LIST weighed)
          list(APPEND weighed ${module})
          tarnel_test_unity_weight(weight_${module} tarnel_${name_prefix}${module})
        endif()
        # Padded, so that the pool sorts by weight.
        string(LENGTH "${weight_${module}}" digits)
        string(SUBSTRING "00000${weight_${module}}" ${digits} 5 padded)
        list(APPEND ${pool}_sources "${padded}|${packed_${index}}")
        continue()
      endif()
      set(name ${name_prefix}${from_base}${directive}_batch${number}_test)
      math(EXPR number "${number} + 1")
      tarnel_test_unity_batch(${name} ${packed_${index}})
    endforeach()
  endforeach()
  foreach(pool IN LISTS pools)
    # A program loads every library its sources need, and a test of few
    # starts as slowly as its heaviest neighbour's: the pool's sources are
    # batched in the order of their modules' weight, each only with those
    # next to it.
    list(SORT ${pool}_sources)
    list(TRANSFORM ${pool}_sources REPLACE "^[0-9]+[|]" "")
    set(tarnel_test_unity_next_fit TRUE)
    tarnel_test_unity_pack(packed ${${pool}_sources})
    set(tarnel_test_unity_next_fit FALSE)
    set(number 0)
    foreach(index RANGE 1 ${packed})
      set(batch ${packed_${index}})
      list(LENGTH batch length)
      if(length EQUAL 1)
        # A batch of one would only rename the source for the cache.
        tarnel_test_unity_alone(${batch})
        continue()
      endif()
      set(name ${name_prefix}modules${${pool}_directive}_batch${number}_test)
      math(EXPR number "${number} + 1")
      tarnel_test_unity_batch(${name} ${batch})
    endforeach()
  endforeach()
  set(${out} ${programs} PARENT_SCOPE)
endfunction()

# The weight of a library target: how many targets and libraries it links,
# directly or through others, which is what a program linking it loads.
# A target that does not exist (a module of tests only) weighs nothing.
function(tarnel_test_unity_weight out target)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue item)
    if(item IN_LIST seen OR item MATCHES "^\\$<")
      continue()
    endif()
    list(APPEND seen ${item})
    if(TARGET ${item})
      get_target_property(type ${item} TYPE)
      set(links "")
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(direct ${item} LINK_LIBRARIES)
        if(direct)
          list(APPEND links ${direct})
        endif()
      endif()
      get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
      if(interface)
        list(APPEND links ${interface})
      endif()
      list(APPEND queue ${links})
    endif()
  endwhile()
  list(LENGTH seen weight)
  if(NOT TARGET ${target})
    set(weight 0)
  endif()
  set(${out} ${weight} PARENT_SCOPE)
endfunction()

# Writes the batch `name` of tarnel_test_programs, adding it to its
# programs.
# A program of one source, named as it has always been
# (tests/cas/blake3_test.cpp -> cas_blake3_test); for tarnel_test_programs.
macro(tarnel_test_unity_alone source)
  tarnel_target_name(name ${base} ${source})
  set(name ${name_prefix}${name})
  list(APPEND programs ${name})
  set(${out}_${name}_sources ${source} PARENT_SCOPE)
  set(${out}_${name}_compiled ${source} PARENT_SCOPE)
endmacro()

macro(tarnel_test_unity_batch name)
  set(compiled ${CMAKE_CURRENT_BINARY_DIR}/unity/${name}.cpp)
  tarnel_test_unity_write(${compiled} "${ARGN}")
  list(APPEND programs ${name})
  set(${out}_${name}_sources ${ARGN} PARENT_SCOPE)
  set(${out}_${name}_compiled ${compiled} PARENT_SCOPE)
endmacro()

# Packs the sources into batches, each source into the first batch that has
# room and none of its names (names_<source id> of the caller's), or with
# tarnel_test_unity_next_fit only into the last one: sets
# ${out} to the number of batches and ${out}_1, ${out}_2, ... to their
# sources.
function(tarnel_test_unity_pack out)
  set(batches 0)
  foreach(source IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "${source}" source_id)
    set(names "${names_${source_id}}")
    set(chosen 0)
    set(index 1)
    if(tarnel_test_unity_next_fit AND batches GREATER 0)
      set(index ${batches})
    endif()
    while(NOT index GREATER batches AND chosen EQUAL 0)
      list(LENGTH batch_${index}_sources length)
      set(fits TRUE)
      if(NOT length LESS TARNEL_TEST_UNITY_BATCH)
        set(fits FALSE)
      endif()
      foreach(name IN LISTS names)
        string(REGEX REPLACE "@.*" "" bare "${name}")
        if(fits AND bare IN_LIST batch_${index}_bare AND NOT (name MATCHES "@" AND name IN_LIST batch_${index}_names))
          set(fits FALSE)
        endif()
      endforeach()
      if(fits)
        set(chosen ${index})
      endif()
      math(EXPR index "${index} + 1")
    endwhile()
    if(chosen EQUAL 0)
      math(EXPR batches "${batches} + 1")
      set(chosen ${batches})
      set(batch_${chosen}_sources "")
      set(batch_${chosen}_names "")
      set(batch_${chosen}_bare "")
    endif()
    list(APPEND batch_${chosen}_sources ${source})
    list(APPEND batch_${chosen}_names ${names})
    foreach(name IN LISTS names)
      string(REGEX REPLACE "@.*" "" bare "${name}")
      list(APPEND batch_${chosen}_bare ${bare})
    endforeach()
  endforeach()
  set(${out} ${batches} PARENT_SCOPE)
  foreach(index RANGE 1 ${batches})
    set(${out}_${index} ${batch_${index}_sources} PARENT_SCOPE)
  endforeach()
endfunction()
