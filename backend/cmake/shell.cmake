# The Qt window shell: the `zembrol` program, with the interface's dist/ compiled in.
function(zembrol_add_shell)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network WebEngineCore WebEngineWidgets WebChannel)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)

  # Runs at every build: the interface may have been rebuilt (or built for the first time)
  # without CMake running again. Its outputs change only when dist/ does.
  set(gen ${CMAKE_BINARY_DIR}/shell_assets)
  add_custom_target(zembrol_ui_assets ALL
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/shell_assets.py
      --dist ${CMAKE_SOURCE_DIR}/../dist --out ${gen} --rcc $<TARGET_FILE:Qt6::rcc>
    BYPRODUCTS ${gen}/zembrol_ui.cpp
    COMMENT "Embedding the interface"
    VERBATIM)

  file(GLOB shell_sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/app/shell*.cpp ${CMAKE_SOURCE_DIR}/src/app/shell*.hpp)
  add_executable(zembrol ${shell_sources} ${gen}/zembrol_ui.cpp)
  add_dependencies(zembrol zembrol_ui_assets)
  set_target_properties(zembrol PROPERTIES AUTOMOC ON AUTOGEN_ORIGIN_DEPENDS OFF)
  target_compile_definitions(zembrol PRIVATE
    ZEMBROL_UPDATE_PUBLIC_KEY="${ZEMBROL_UPDATE_PUBLIC_KEY}"
    ZEMBROL_UPDATE_ENDPOINT="${ZEMBROL_UPDATE_ENDPOINT}"
    QT_NO_KEYWORDS)
  target_link_libraries(zembrol PRIVATE zembrol_core
    Qt6::Widgets Qt6::Network Qt6::WebEngineCore Qt6::WebEngineWidgets Qt6::WebChannel)
endfunction()
