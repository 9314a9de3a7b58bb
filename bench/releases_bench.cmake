# The releases benchmark is a Windows program that builds its own programs with settings.
if(WIN32 AND TARGET kovra_package_writer AND TARGET kovra_test_support)
  add_executable(releases_bench ${source})
  target_include_directories(releases_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(releases_bench PRIVATE kovra_test_support kovra_package_writer kovra_pe_resources kovra_cache kovra_package)
  target_link_options(releases_bench PRIVATE -municode -mconsole)
  kovra_warnings(releases_bench)
  add_dependencies(releases_bench launcher-console stand-in-python)
endif()
