# Each bench/*.cpp is one benchmark program (Google Benchmark is available); bench/*.sh scripts run
# them beside their peer programs and print ratios.
find_package(benchmark QUIET)
file(GLOB LUMARET_BENCH_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/*.cpp)
foreach(source ${LUMARET_BENCH_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE lumaret_core)
  if(benchmark_FOUND)
    target_link_libraries(${name} PRIVATE benchmark::benchmark)
  endif()
endforeach()

# The WebDAV benchmark starts the Apache of the tests' own fixture.
if(TARGET webdav_bench)
  target_include_directories(webdav_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/bench)
  target_compile_definitions(webdav_bench PRIVATE LUMARET_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()

# The WebDAV synchronisation benchmark starts the same Apache fixture.
if(TARGET webdav_sync_bench)
  target_include_directories(webdav_sync_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/bench)
  target_compile_definitions(webdav_sync_bench PRIVATE LUMARET_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
