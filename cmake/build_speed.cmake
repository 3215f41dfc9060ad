# Cheaper compiles that build the same code: unity batches (several sources
# compiled as one unit, so shared headers are parsed and shared templates
# instantiated once per batch) and precompiled headers for the big
# third-party headers. -DORLIX_UNITY=OFF compiles every source alone, which
# checks that each file includes what it uses.
option(ORLIX_UNITY "Compile each target's sources in unity batches" ON)
# Eight sources per batch keeps a batch under about 1 GB of compiler memory
# and leaves most targets with more than one batch for two cores.
set(ORLIX_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")

# __FILE__ (in every test assertion and assert) names a source relative to the
# checkout, so a unit compiles to the same object in any clone and the
# compiler cache can share it (scripts/test.sh keeps this option, which names
# the checkout, out of the cache's hash).
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)

# orlix_unity(TARGET [SKIP source...]): compiles TARGET in unity batches. A
# source in SKIP defines a name in an anonymous namespace that another source
# of the target defines too (or leaks macros), so it is compiled alone.
#
# A source whose helpers would clash keeps them in
# `namespace { namespace ORLIX_UNITY_ID { ... } }`: a name of its own inside a
# batch, an anonymous namespace when compiled alone.
function(orlix_unity target)
  cmake_parse_arguments(arg "" "" "SKIP" ${ARGN})
  if(NOT ORLIX_UNITY)
    target_compile_definitions(${target} PRIVATE ORLIX_UNITY_ID=)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORLIX_UNITY_BATCH}
                                             UNITY_BUILD_UNIQUE_ID ORLIX_UNITY_ID)
  foreach(source ${arg_SKIP})
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${source} TARGET_DIRECTORY ${target}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# ccache stores a unit that uses a precompiled header only when the compiler
# reads the header through the preprocessor output (GCC).
function(orlix_pch_for_ccache target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
endfunction()
