# The front-end is built with npm into this build folder, then embedded into lumaret_core as one
# generated source file (Brotli-compressed files behind a perfect-hash index). Without
# LUMARET_BUILD_FRONTEND a tiny placeholder page is embedded instead, so that the C++ tests and the
# hosts build on machines without Node.js.

add_executable(lumaret_embed ${PROJECT_SOURCE_DIR}/tools/embed_frontend.cpp)
target_include_directories(lumaret_embed PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(lumaret_embed PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

set(LUMARET_EMBEDDED_SOURCE ${PROJECT_BINARY_DIR}/generated/shell/embedded_files.cpp)

if(LUMARET_BUILD_FRONTEND)
  set(LUMARET_DIST_DIR ${PROJECT_BINARY_DIR}/frontend-dist)
  find_program(LUMARET_NPM npm REQUIRED)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/frontend/node_modules)
    message(FATAL_ERROR "frontend/node_modules is missing: run scripts/setup (npm ci in frontend/) first, "
                        "or configure with -DLUMARET_BUILD_FRONTEND=OFF")
  endif()
  file(GLOB_RECURSE LUMARET_FRONTEND_INPUTS CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/frontend/src/*
    ${PROJECT_SOURCE_DIR}/frontend/public/*)
  list(APPEND LUMARET_FRONTEND_INPUTS
    ${PROJECT_SOURCE_DIR}/frontend/index.html
    ${PROJECT_SOURCE_DIR}/frontend/package.json
    ${PROJECT_SOURCE_DIR}/frontend/package-lock.json
    ${PROJECT_SOURCE_DIR}/frontend/tsconfig.json
    ${PROJECT_SOURCE_DIR}/frontend/vite.config.ts)
  set(LUMARET_DIST_STAMP ${PROJECT_BINARY_DIR}/frontend-dist.stamp)
  add_custom_command(
    OUTPUT ${LUMARET_DIST_STAMP}
    COMMAND ${CMAKE_COMMAND} -E env LUMARET_DIST_DIR=${LUMARET_DIST_DIR} ${LUMARET_NPM} run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch ${LUMARET_DIST_STAMP}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend
    DEPENDS ${LUMARET_FRONTEND_INPUTS}
    COMMENT "Building the front-end (npm run build)"
    VERBATIM)
  set(LUMARET_DIST_DEPENDS ${LUMARET_DIST_STAMP})
else()
  set(LUMARET_DIST_DIR ${PROJECT_SOURCE_DIR}/tools/placeholder-dist)
  file(GLOB_RECURSE LUMARET_DIST_DEPENDS CONFIGURE_DEPENDS ${LUMARET_DIST_DIR}/*)
endif()

add_custom_command(
  OUTPUT ${LUMARET_EMBEDDED_SOURCE}
  COMMAND lumaret_embed ${LUMARET_DIST_DIR} ${LUMARET_EMBEDDED_SOURCE}
  DEPENDS lumaret_embed ${LUMARET_DIST_DEPENDS}
  COMMENT "Embedding the front-end files"
  VERBATIM)
target_sources(lumaret_core PRIVATE ${LUMARET_EMBEDDED_SOURCE})
# The tests compare the table with the folder it was made from.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/shell/embedded_dist.h
  CONTENT "#pragma once\n// The folder whose files the build embedded (written by cmake/frontend.cmake).\n#define LUMARET_EMBEDDED_DIST_DIR \"@LUMARET_DIST_DIR@\"\n"
  @ONLY)
