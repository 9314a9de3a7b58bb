# The unpacking benchmark is a Windows program that calls extract_and_publish in process.
if(WIN32 AND TARGET kovra_package_writer AND TARGET kovra_test_support)
  add_executable(unpack_bench ${CMAKE_CURRENT_SOURCE_DIR}/unpack_bench.cpp)
  target_include_directories(unpack_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(unpack_bench PRIVATE kovra_test_support kovra_cache kovra_package kovra_package_writer kovra_pe_resources psapi)
  target_link_options(unpack_bench PRIVATE -municode -mconsole)
  kovra_warnings(unpack_bench)
endif()
