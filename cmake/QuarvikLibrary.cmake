# One static library per subsystem folder, made of every source in that folder
# (less the EXCLUDE ones, which a folder may build into a library of their own).
function(quarvik_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# One GoogleTest program per tests/ folder, each test case registered with CTest.
function(quarvik_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE QUARVIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# Copies lib/ (the run-time resources) into the folder of the targets built in the
# calling CMakeLists.txt, where a program looks for it beside itself, and copies it
# again whenever a file below lib/ changes. One copy per folder, however many
# targets share it.
function(quarvik_resources_beside target)
  string(MAKE_C_IDENTIFIER "resources_${CMAKE_CURRENT_BINARY_DIR}" copy_target)
  if(NOT TARGET ${copy_target})
    file(GLOB_RECURSE resource_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/lib/*)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/lib.stamp)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E remove_directory ${CMAKE_CURRENT_BINARY_DIR}/lib
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/lib ${CMAKE_CURRENT_BINARY_DIR}/lib
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${resource_files}
      COMMENT "Copying lib/ into ${CMAKE_CURRENT_BINARY_DIR}")
    add_custom_target(${copy_target} DEPENDS ${stamp})
  endif()
  add_dependencies(${target} ${copy_target})
endfunction()

# Compiles the message catalogues of po/ (one <language>.po each) into
# lib/locale/<language>/LC_MESSAGES/quvex.mo beside the target, after lib/ was
# copied there (quarvik_resources_beside), and again whenever either changes.
function(quarvik_catalogues_beside target)
  string(MAKE_C_IDENTIFIER "catalogues_${CMAKE_CURRENT_BINARY_DIR}" catalogue_target)
  if(NOT TARGET ${catalogue_target})
    file(GLOB catalogues CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/po/*.po)
    set(outputs)
    foreach(po ${catalogues})
      get_filename_component(language ${po} NAME_WE)
      set(folder ${CMAKE_CURRENT_BINARY_DIR}/lib/locale/${language}/LC_MESSAGES)
      add_custom_command(OUTPUT ${folder}/quvex.mo
        COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
        COMMAND ${MSGFMT_PROGRAM} --check -o ${folder}/quvex.mo ${po}
        DEPENDS ${po} ${CMAKE_CURRENT_BINARY_DIR}/lib.stamp
        COMMENT "Compiling the ${language} message catalogue")
      list(APPEND outputs ${folder}/quvex.mo)
    endforeach()
    add_custom_target(${catalogue_target} DEPENDS ${outputs})
  endif()
  add_dependencies(${target} ${catalogue_target})
endfunction()
