# inflate_bench holds our raw DEFLATE decoder against zlib's, natively and under Wine.
add_executable(inflate_bench ${CMAKE_CURRENT_SOURCE_DIR}/inflate_bench.cpp)
target_include_directories(inflate_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(inflate_bench PRIVATE kovra_cache ZLIB::ZLIB)
kovra_warnings(inflate_bench)
