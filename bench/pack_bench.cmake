# pack_bench drives the packer's own build command, so it links the packer's core.
add_executable(pack_bench pack_bench.cpp)
target_link_libraries(pack_bench PRIVATE kovra_pack_core ZLIB::ZLIB)
kovra_warnings(pack_bench)
