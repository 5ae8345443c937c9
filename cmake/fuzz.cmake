# libFuzzer targets, built only with clang (`cmake --build <dir> --target json_fuzz`). The reader's
# source is compiled into the target itself so that it carries the fuzzer's coverage. With GCC,
# scripts/fuzz-smoke builds the same target directly with clang++.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(json_fuzz EXCLUDE_FROM_ALL
    ${PROJECT_SOURCE_DIR}/fuzz/json_fuzz.cpp ${PROJECT_SOURCE_DIR}/src/common/json.cpp)
  target_include_directories(json_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(json_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  target_link_options(json_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  add_executable(path_rules_fuzz EXCLUDE_FROM_ALL
    ${PROJECT_SOURCE_DIR}/fuzz/path_rules_fuzz.cpp ${PROJECT_SOURCE_DIR}/src/vault/path_text.cpp
    ${PROJECT_SOURCE_DIR}/src/lib/command_args.cpp ${PROJECT_SOURCE_DIR}/src/lib/executor.cpp
    ${PROJECT_SOURCE_DIR}/src/common/json.cpp)
  target_include_directories(path_rules_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(path_rules_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  target_link_options(path_rules_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(path_rules_fuzz PRIVATE Threads::Threads)
endif()
