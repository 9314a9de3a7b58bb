# The first-start benchmark packs the official embeddable CPython under Wine with kovra-pack.exe.
if(WIN32 AND TARGET kovra_test_support)
  add_executable(first_start_bench ${source})
  target_link_libraries(first_start_bench PRIVATE kovra_test_support)
  target_compile_definitions(first_start_bench PRIVATE KOVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_options(first_start_bench PRIVATE -municode -mconsole)
  kovra_warnings(first_start_bench)
  add_dependencies(first_start_bench kovra-pack launcher-console)
endif()
