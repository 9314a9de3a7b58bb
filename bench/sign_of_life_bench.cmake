# The sign of life benchmark is a Windows program that starts the GUI launcher on a package of
# its own and watches its windows; it needs a display (scripts/wine-run-display).
if(WIN32 AND TARGET kovra_package_writer AND TARGET kovra_test_support)
  add_executable(sign_of_life_bench ${source})
  target_include_directories(sign_of_life_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(sign_of_life_bench PRIVATE kovra_test_support kovra_package_writer kovra_pe_resources kovra_cache kovra_package user32)
  target_link_options(sign_of_life_bench PRIVATE -municode -mconsole)
  kovra_warnings(sign_of_life_bench)
  add_dependencies(sign_of_life_bench launcher-gui stand-in-pythonw)
endif()
