# Libraries the Windows build compiles from Debian's source packages, which
# Debian ships built for Linux only (fetched by scripts/debian-sources):
#   kelvox_brotli_dec  Brotli's decoder, for the embedded assets;
#   kelvox_sodium      libsodium, for the updater's signature check.
set(KELVOX_DEBIAN_SRC ${CMAKE_SOURCE_DIR}/.deps/debian-src CACHE PATH "unpacked Debian source packages")

function(kelvox_debian_source out package)
  file(GLOB found LIST_DIRECTORIES true ${KELVOX_DEBIAN_SRC}/${package}-[0-9]*)
  if(NOT found)
    message(FATAL_ERROR "kelvox: Debian's ${package} source is missing in ${KELVOX_DEBIAN_SRC}; run scripts/setup")
  endif()
  list(GET found 0 dir)
  message(STATUS "kelvox: ${package} from ${dir}")
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# Third-party code is compiled as its makers wrote it: no project warnings.
kelvox_debian_source(brotli_dir brotli)
file(GLOB brotli_dec_sources ${brotli_dir}/c/common/*.c ${brotli_dir}/c/dec/*.c)
add_library(kelvox_brotli_dec STATIC ${brotli_dec_sources})
target_include_directories(kelvox_brotli_dec SYSTEM PUBLIC ${brotli_dir}/c/include)
target_compile_options(kelvox_brotli_dec PRIVATE -w)

# libsodium's portable C code only (its optional assembly and CPU-specific
# variants are guarded by HAVE_* macros, left undefined here), with the
# version header its Windows build ships.
kelvox_debian_source(sodium_dir libsodium)
set(sodium_generated ${CMAKE_BINARY_DIR}/deps/sodium-include)
configure_file(${sodium_dir}/builds/msvc/version.h ${sodium_generated}/sodium/version.h COPYONLY)
configure_file(${sodium_dir}/src/libsodium/include/sodium/export.h ${sodium_generated}/sodium/export.h COPYONLY)
file(GLOB_RECURSE sodium_sources ${sodium_dir}/src/libsodium/*.c)
add_library(kelvox_sodium STATIC ${sodium_sources})
target_include_directories(kelvox_sodium SYSTEM BEFORE PUBLIC ${sodium_generated} ${sodium_dir}/src/libsodium/include)
target_include_directories(kelvox_sodium PRIVATE ${sodium_generated}/sodium ${sodium_dir}/src/libsodium/include/sodium)
target_compile_definitions(kelvox_sodium PUBLIC SODIUM_STATIC PRIVATE NATIVE_LITTLE_ENDIAN)
target_compile_options(kelvox_sodium PRIVATE -w)
target_link_libraries(kelvox_sodium PUBLIC advapi32)
