// kovra-pack's entry point on Linux: arguments are already UTF-8 bytes.
#include <cstdio>
#include <string>
#include <vector>

#include "program/kovra_pack.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = kovra::pack::run_kovra_pack(args, kovra::pack::standard_console());
  std::fflush(stdout);
  return status;
}
