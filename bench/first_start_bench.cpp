// A real application's first start: the official CPython 3.8.1 embeddable zip packed with
// Debian's pip and setuptools wheels and a script that imports pip. Interleaved rounds of a
// first start (a fresh cache each time), a warm start, and the same script run by the unpacked
// python.exe directly; medians and their ratios. Run under Wine by hand:
//   scripts/wine-run build/win/bin/first_start_bench.exe [rounds [ZIP [LAUNCHER]]]
// ZIP defaults to ../shared/cpython/python-3.8.1-embed-amd64.zip beside the repository;
// LAUNCHER (default: the launcher-console.exe beside kovra-pack) lets two builds be compared.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

using namespace kovra::test;

std::wstring quote(const std::wstring& arg) { return L"\"" + arg + L"\""; }

double now_seconds() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// CPython under Wine needs pipes for all three standard handles.
double timed_run(const std::wstring& program, const std::wstring& arguments, const std::wstring& cache,
                 bool write_bytecode = true) {
  RunOptions run;
  run.program = program;
  run.command_line = quote(program) + arguments;
  run.environment = {{L"KOVRA_KES", cache}};
  if (!write_bytecode) run.environment.push_back({L"PYTHONDONTWRITEBYTECODE", L"1"});
  run.std_input = Stream::Pipe;
  double start = now_seconds();
  RunResult result = run_program(run);
  double seconds = now_seconds() - start;
  if (result.exit_code != 0 || result.std_output.find("salam pip") == std::string::npos) {
    std::fprintf(stderr, "%ls ended with %lu: %s%s\n", program.c_str(), result.exit_code, result.std_output.c_str(),
                 result.std_error.c_str());
    std::exit(1);
  }
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::size_t count_files(const std::wstring& folder) { return list_files(folder).size(); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int rounds = argc > 1 ? _wtoi(argv[1]) : 9;
  std::wstring zip =
      argc > 2 ? argv[2] : linux_path(KOVRA_SOURCE_DIR "/../shared/cpython/python-3.8.1-embed-amd64.zip");
  std::wstring pip = debian_wheel(L"pip"), setuptools = debian_wheel(L"setuptools");
  if (!exists(zip)) {
    std::printf("skipped: the official embeddable CPython is not at ../shared/cpython beside the repository\n");
    return 0;
  }
  if (pip.empty() || setuptools.empty()) {
    std::printf("skipped: Debian's python3-pip-whl and python3-setuptools-whl are not installed (scripts/setup)\n");
    return 0;
  }

  TempFolder temp;
  create_folders(temp / L"app");
  write_file(temp / L"app\\main.py", "import pip\nprint('salam pip', pip.__version__)\n");
  std::wstring exe = temp / L"app.exe";
  RunOptions pack;
  pack.program = bin_path(L"kovra-pack.exe");
  pack.command_line = quote(pack.program) + L" build --name app --version 1.0 --entry app/main.py --python " +
                      quote(zip) + L" --wheel " + quote(pip) + L" --wheel " + quote(setuptools) + L" --output " +
                      quote(exe) + L" " + quote(temp / L"app") + (argc > 3 ? L" --launcher " + quote(argv[3]) : L"");
  RunResult packed = run_program(pack);
  if (packed.exit_code != 0) {
    std::fprintf(stderr, "packing failed: %s\n", packed.std_error.c_str());
    return 1;
  }

  // One cache stays for the warm starts and the direct runs; each first start gets its own.
  const std::wstring warm = temp / L"warm";
  timed_run(exe, L"", warm);
  const std::wstring python = warm + L"\\app-1.0\\python\\python.exe";
  const std::wstring script = quote(warm + L"\\app-1.0\\app\\main.py");
  WIN32_FILE_ATTRIBUTE_DATA size{};
  GetFileAttributesExW(exe.c_str(), GetFileExInfoStandard, &size);
  std::printf("files %zu\nprogram_mb %.1f\nrounds %d\n", count_files(warm + L"\\app-1.0"),
              static_cast<double>(size.nFileSizeLow) / (1024.0 * 1024.0), rounds);
  std::fflush(stdout);

  std::vector<double> first, warm_starts, direct, fresh;
  for (int round = 0; round < rounds; ++round) {
    std::wstring cold = temp / (L"cold-" + std::to_wstring(round));
    first.push_back(timed_run(exe, L"", cold));
    warm_starts.push_back(timed_run(exe, L"", warm));
    direct.push_back(timed_run(python, L" " + script, warm));
    // The same folder just unpacked again (not timed), then its interpreter's first run: what a
    // first start pays beyond the unpack, Python's first run over new files.
    remove_tree(cold);
    timed_run(exe, L"", cold, false);
    fresh.push_back(timed_run(cold + L"\\app-1.0\\python\\python.exe", L" " + quote(cold + L"\\app-1.0\\app\\main.py"), cold));
    remove_tree(cold);
  }
  double first_s = median(first), warm_s = median(warm_starts), direct_s = median(direct);
  std::printf("first_start_seconds %.3f\nwarm_start_seconds %.3f\ndirect_run_seconds %.3f\n", first_s, warm_s,
              direct_s);
  std::printf("first_start_to_direct %.2f\nwarm_start_to_direct %.2f\n", first_s / direct_s, warm_s / direct_s);
  std::printf("direct_run_over_new_files_seconds %.3f\n", median(fresh));
  return 0;
}
