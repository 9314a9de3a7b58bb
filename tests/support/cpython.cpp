// Where the tests find the real CPython, and how they start the packer.
#include "support/cpython.h"

namespace kovra::test {

std::wstring source_path(const std::string& relative) { return linux_path(KOVRA_SOURCE_DIR "/" + relative); }

std::wstring embeddable_cpython_zip() { return source_path("../shared/cpython/python-3.8.1-embed-amd64.zip"); }

std::wstring quote(const std::wstring& arg) { return L"\"" + arg + L"\""; }

RunResult run_kovra_pack(const std::wstring& arguments) {
  RunOptions options;
  options.program = bin_path(L"kovra-pack.exe");
  options.command_line = quote(options.program) + L" " + arguments;
  return run_program(options);
}

}  // namespace kovra::test
