# The two hosts of the window shell. lumaret-serve needs nothing beyond the core library; the
# desktop application needs GTK 3 and WebKitGTK 4.1.

add_executable(lumaret-serve ${PROJECT_SOURCE_DIR}/src/main_serve.cpp)
target_link_libraries(lumaret-serve PRIVATE lumaret_core)

if(LUMARET_BUILD_GTK)
  # keybinder-3.0 carries the system-wide quick-capture shortcut on X11.
  pkg_check_modules(LUMARET_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 keybinder-3.0)
  file(GLOB LUMARET_GTK_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/shell/gtk/*.cpp)
  add_executable(lumaret ${PROJECT_SOURCE_DIR}/src/main_lumaret.cpp ${LUMARET_GTK_SOURCES})
  target_link_libraries(lumaret PRIVATE lumaret_core PkgConfig::LUMARET_GTK)
endif()
