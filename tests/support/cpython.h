// The official embeddable CPython for end-to-end tests, found beside the repository, and the
// packer that makes programs of it.
#pragma once

#include <string>

#include "support/process.h"

namespace kovra::test {

inline constexpr char kNoCPython[] = "the official embeddable CPython is not at ../shared/cpython beside the repository";

// ../shared/cpython/python-3.8.1-embed-amd64.zip from the source folder, as Wine shows it.
std::wstring embeddable_cpython_zip();

// A path below the source folder ("tests/sample-project"), as Wine shows it.
std::wstring source_path(const std::string& relative);

std::wstring quote(const std::wstring& arg);

// kovra-pack.exe beside the test, with the arguments as given (already quoted where needed).
RunResult run_kovra_pack(const std::wstring& arguments);

}  // namespace kovra::test
