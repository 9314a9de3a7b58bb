# load_package is Windows code: the benchmark is a Windows program, run under Wine by hand.
if(WIN32)
  add_executable(load_package_bench ${CMAKE_CURRENT_SOURCE_DIR}/load_package_bench.cpp)
  target_link_libraries(load_package_bench PRIVATE kovra_package kovra_package_writer psapi)
  kovra_warnings(load_package_bench)
endif()
