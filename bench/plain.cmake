# Plain programs of bench/ built on every build, without Google Benchmark
# (included by the top-level CMakeLists.txt when KORVA_BENCH is on).

# The memory of the parsed tree by the allocators' own counters: a plain
# program built on every build, so the 32-bit build is measured too (under
# Wine). RapidJSON's DOM is measured beside ours where its headers are found;
# they are header-only, so the Windows builds use the host's copy, through a
# folder of the build tree that holds nothing else of the host's headers.
add_executable(bench_tree_memory bench/tree_memory.cpp)
target_link_libraries(bench_tree_memory PRIVATE cobrel)
find_path(KORVA_RAPIDJSON_DIR rapidjson/document.h NO_CMAKE_FIND_ROOT_PATH)
if(KORVA_RAPIDJSON_DIR)
  set(korva_rapidjson_include ${CMAKE_BINARY_DIR}/bench-include)
  file(MAKE_DIRECTORY ${korva_rapidjson_include})
  file(CREATE_LINK ${KORVA_RAPIDJSON_DIR}/rapidjson ${korva_rapidjson_include}/rapidjson SYMBOLIC)
  target_include_directories(bench_tree_memory SYSTEM PRIVATE ${korva_rapidjson_include})
  target_compile_definitions(bench_tree_memory PRIVATE KORVA_BENCH_RAPIDJSON)
endif()

# The parse guard on the Windows builds (bench/CMakeLists.txt builds it on
# Linux), so bench/parse-guard can show that their parser and writer make the
# same of every document as the other builds'.
if(WIN32)
  add_executable(parse_guard bench/parse_guard.cpp)
  target_link_libraries(parse_guard PRIVATE cobrel)
endif()
