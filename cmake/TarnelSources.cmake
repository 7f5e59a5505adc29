# Per-file instruction-set flags for SIMD kernels, chosen by file name so that
# adding a kernel needs no build change.
function(tarnel_kernel_flags)
  foreach(source IN LISTS ARGN)
    if(source MATCHES "_sse41\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-msse4.1")
    elseif(source MATCHES "_avx2\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mavx2")
    elseif(source MATCHES "_avx512\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mavx512f")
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
