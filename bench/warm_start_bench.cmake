# The warm-start benchmark is a Windows program that builds its own packages.
if(WIN32 AND TARGET kovra_package_writer)
  add_executable(warm_start_bench ${source})
  target_link_libraries(warm_start_bench PRIVATE kovra_package_writer)
  target_link_options(warm_start_bench PRIVATE -municode -mconsole)
  kovra_warnings(warm_start_bench)
  add_dependencies(warm_start_bench launcher-console stand-in-python)
endif()
