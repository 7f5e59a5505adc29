# Unity builds: a library's sources compiled a batch at a time, so that the
# headers each one pulls in (the standard library's above all) are parsed
# once a batch instead of once a file. Off unless TARNEL_UNITY is set; the
# sanitizer and fuzz trees of scripts/test turn it on.
#
# The batches are written here rather than by CMake's UNITY_BUILD, whose
# files include each source by its absolute path: a clean clone in another
# folder would then miss the compiler cache on every batch. These include
# each source by its path relative to the batch file.
#
# A source that cannot share a translation unit with its neighbours (the same
# name in two anonymous namespaces, a using-directive, a macro) is named in
# tarnel_unity_alone below and compiled on its own, unchanged, as is any
# source with compile options or definitions of its own (the SIMD kernels).
# The test helpers' static library stays as it is: a batch is one archive
# member, so a test that calls one helper would link the whole batch and
# everything its other helpers call (the loopback server, for one).
option(TARNEL_UNITY "Compile each library a batch of sources at a time" OFF)
set(TARNEL_UNITY_BATCH 16 CACHE STRING "Sources in one unity batch")

# Paths under the source root: each shares a name of its own (in an
# anonymous namespace, static, or an alias) with another source of its
# library, or clashed with one in a batch. The last four clash with nothing
# yet, but a using-directive in an anonymous namespace, or a macro that
# switches on a library's implementation, would reach the sources after them.
set(tarnel_unity_alone
  src/ddc/pieces.cpp
  src/ddc/taking.cpp
  src/dewrap/unwrap.cpp
  src/dewrap/unwrap_zip.cpp
  src/dewrap/zstd_fse.cpp
  src/dewrap/zstd_huffman.cpp
  src/dewrap/zstd_literals_encode.cpp
  src/dewrap/zstd_sequence_cells.cpp
  src/dewrap/zstd_sequences.cpp
  src/git/object_stream.cpp
  src/mcp/server.cpp
  src/ossel/lay/lay.cpp
  src/ossel/lay/roll_back.cpp
  src/scene/gltf/document.cpp
  src/scene/gltf/outline.cpp
  src/scene/godot/merge.cpp
  src/scene/godot/tokens.cpp
  src/scene/roblox/column_reader.cpp
  src/scene/roblox/column_writer.cpp
  src/scene/roblox/columns.cpp
  src/scene/roblox/knit.cpp
  src/scene/roblox/merge.cpp
  src/scene/roblox/pairing.cpp
  src/scene/roblox/xml_reader.cpp
  src/tolva_client/state.cpp
  src/tree/merge3.cpp
  src/verbs/clash_note.cpp
  src/verbs/large/plan.cpp
  src/verbs/markers.cpp
  src/verbs/markers_left.cpp
  src/verbs/ossel/join/join_at.cpp
  src/verbs/ossel/locks/hold.cpp
  src/verbs/ossel/locks/let_go.cpp
  src/verbs/ossel/migrate/blobs.cpp
  src/verbs/ossel/migrate/migrate.cpp
  src/verbs/ossel/undo/back_out_clash.cpp
  src/verbs/settle.cpp
  src/verbs/ship.cpp
  src/verbs/start.cpp
  src/workspace/store/open.cpp
  src/workspace/store/pack_writing.cpp
  src/workspace/store/store_files.cpp
  app/src/look/look.cpp
  app/src/look/set_up_rules.cpp
  app/src/preview/dds/bc7.cpp
  app/src/preview/dds/surface.cpp
  app/src/preview/model/roblox_xml.cpp
  app/src/preview/picture/png.cpp
  app/src/preview/picture/tiff.cpp
  app/src/preview/previews.cpp
  app/src/setup/github_sign_in.cpp
  app/src/setup/tolva_sign_in.cpp
  app/src/views/files/file_view.cpp
  app/src/views/setup/tarnel.cpp
  app/src/window/notify.cpp
  app/src/window/work_panel.cpp
  app/src/work/make.cpp
  cli/mcp_tools.cpp
  src/workspace/journal/file_records.cpp
  src/workspace/journal/spread_hash.cpp
  src/workspace/journal/journal_codec.cpp
  src/workspace/store/index_segment.cpp
  app/src/preview/picture/qoi.cpp
  app/src/preview/picture/stb.cpp
)

# Writes a generated batch file only when its text changes, so that
# configuring again keeps the build and the compiler cache untouched.
function(tarnel_write_if_changed file text)
  set(old "")
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${file} "${text}")
  endif()
endfunction()

function(tarnel_unity_batchable out source)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT source MATCHES "\\.cpp$")
    return()
  endif()
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source})
  if(rel IN_LIST tarnel_unity_alone)
    return()
  endif()
  foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
    get_source_file_property(value ${source} ${property})
    if(value)
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

function(tarnel_unity target)
  if(NOT TARNEL_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/unity/${target})
  set(kept "")
  set(batch "")
  set(first "")
  set(count 0)
  set(index 0)
  list(APPEND sources "")
  foreach(source IN LISTS sources)
    set(batchable FALSE)
    if(source)
      get_filename_component(source ${source} ABSOLUTE)
      tarnel_unity_batchable(batchable ${source})
      if(NOT batchable)
        list(APPEND kept ${source})
        continue()
      endif()
      file(RELATIVE_PATH rel ${dir} ${source})
      string(APPEND batch "#include \"${rel}\"\n")
      if(count EQUAL 0)
        set(first ${source})
      endif()
      math(EXPR count "${count} + 1")
    endif()
    # A batch of one would only rename the source for the cache.
    if(count EQUAL 1 AND NOT source)
      list(APPEND kept ${first})
    elseif(count GREATER 0 AND (count EQUAL TARNEL_UNITY_BATCH OR NOT source))
      set(unity_file ${dir}/batch_${index}.cpp)
      tarnel_write_if_changed(${unity_file} "${batch}")
      list(APPEND kept ${unity_file})
      math(EXPR index "${index} + 1")
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
endfunction()
