# The start stress program is a Windows program that packs the stand-in itself.
if(WIN32 AND TARGET kovra_test_support)
  add_executable(start_stress_bench ${source})
  target_link_libraries(start_stress_bench PRIVATE kovra_test_support kovra_package_writer)
  target_link_options(start_stress_bench PRIVATE -municode -mconsole)
  kovra_warnings(start_stress_bench)
  add_dependencies(start_stress_bench launcher-console stand-in-python)
endif()
