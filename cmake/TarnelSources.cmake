# Per-file instruction-set flags for SIMD kernels, chosen by file name so that
# adding a kernel needs no build change.
function(tarnel_kernel_flags)
  foreach(source IN LISTS ARGN)
    if(source MATCHES "_sse41\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-msse4.1")
    elseif(source MATCHES "_avx2\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mavx2")
    elseif(source MATCHES "_vpclmul256\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-msse4.1;-mpclmul;-mavx2;-mvpclmulqdq")
    elseif(source MATCHES "_vpclmul\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-msse4.1;-mpclmul;-mavx512f;-mvpclmulqdq")
    elseif(source MATCHES "_vnni\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512bw;-mavx512vnni")
    elseif(source MATCHES "_pclmul\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-msse4.1;-mpclmul")
    elseif(source MATCHES "_bmi2\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mbmi;-mbmi2")
    elseif(source MATCHES "_avx512bw\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512bw")
    elseif(source MATCHES "_avx512vl\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512vl")
    elseif(source MATCHES "_avx512\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mavx512f")
    endif()
    # The kernels are the inner loops that hashing, chunking and decoding
    # tests spend their time in, and each is compiled alone: a Debug build
    # optimises them (the sanitizers instrument that code as fully), or the
    # tests of the store and the cache take twice as long.
    get_source_file_property(options ${source} COMPILE_OPTIONS)
    if(options)
      set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS "$<$<CONFIG:Debug>:-O1>")
    endif()
  endforeach()
endfunction()

# Name of a target made from a file under a folder: tests/cas/blake3_test.cpp -> cas_blake3_test.
function(tarnel_target_name out base file)
  file(RELATIVE_PATH rel ${base} ${file})
  string(REGEX REPLACE "\\.cpp$" "" rel ${rel})
  string(REPLACE "/" "_" rel ${rel})
  set(${out} ${rel} PARENT_SCOPE)
endfunction()
