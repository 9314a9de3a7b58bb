# The folder check's benchmark calls the check and the restoration in process, on a package it
# writes and on the official CPython packed by kovra-pack.exe.
if(WIN32 AND TARGET kovra_package_writer AND TARGET kovra_test_support)
  add_executable(folder_check_bench ${CMAKE_CURRENT_SOURCE_DIR}/folder_check_bench.cpp)
  target_link_libraries(folder_check_bench PRIVATE kovra_cache kovra_package kovra_package_writer kovra_test_support)
  target_compile_definitions(folder_check_bench PRIVATE KOVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_options(folder_check_bench PRIVATE -municode -mconsole)
  kovra_warnings(folder_check_bench)
  add_dependencies(folder_check_bench kovra-pack launcher-console)
endif()
