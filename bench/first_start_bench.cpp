// Real applications' first starts: the official CPython 3.8.1 embeddable zip packed (1) with
// Debian's pip and setuptools wheels and a script that imports pip, (2) with the wheels of
// ../shared/wheels (rich, click, Pygments, markdown-it and what they need) and a script that
// renders Markdown and code with them. Each is packed twice, with the module archive (the
// default) and --unpacked. Interleaved rounds of: a first start of each layout (a fresh cache
// each time), a warm start of each, and the script run by the unpacked layout's python.exe
// directly, its modules compiled as a pip install leaves them. The archive layout is also packed
// with --no-compile, to show what the code compiled at build costs or saves a first start. Medians, their spread, ratios,
// and the files in the folder after a first start. Apart: the interpreter's first run over a
// newly unpacked archive layout, without the launcher, which splits a first start into the
// unpack and that run. Each round's first start is also set against its warm start (the median
// of those ratios is steadier than a ratio of medians on a busy machine). The rich application
// is also updated: version 2.0, one of its modules changed and built with UPDATE_OPTIONS
// (default --no-compile), starts first where 1.0 has run, against its own warm start.
// Run under Wine by hand:
//   scripts/wine-run build/win/bin/first_start_bench.exe [rounds [ZIP [LAUNCHER [UPDATE_OPTIONS]]]]
// ZIP defaults to ../shared/cpython/python-3.8.1-embed-amd64.zip beside the repository (the
// wheels are taken from the wheels folder beside its folder);
// LAUNCHER (default: the launcher-console.exe beside kovra-pack) lets two builds be compared;
// "-" for either takes the default, and UPDATE_OPTIONS "-" means none (for a kovra-pack without
// --no-compile).
// PYTHONDONTWRITEBYTECODE is unset for every run: a user's Windows has no such setting.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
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

struct App {
  const char* name;
  std::string script;
  std::string marker;  // what its output holds when it ran through
  std::wstring wheels;  // the --wheel options
  std::string module = {};  // app/shown.py, which main.py may import
};

// CPython under Wine needs pipes for all three standard handles.
double timed_run(const std::wstring& program, const std::wstring& arguments, const std::wstring& cache,
                 const std::string& marker, bool write_bytecode = true) {
  RunOptions run;
  run.program = program;
  run.command_line = quote(program) + arguments;
  run.environment = {{L"KOVRA_KES", cache},
                     {L"PYTHONDONTWRITEBYTECODE", write_bytecode ? std::nullopt : std::optional<std::wstring>(L"1")}};
  run.std_input = Stream::Pipe;
  double start = now_seconds();
  RunResult result = run_program(run);
  double seconds = now_seconds() - start;
  if (result.exit_code != 0 || result.std_output.find(marker) == std::string::npos) {
    std::fprintf(stderr, "%ls ended with %lu: %s%s\n", program.c_str(), result.exit_code, result.std_output.c_str(),
                 result.std_error.c_str());
    std::exit(1);
  }
  return seconds;
}

struct Spread {
  double median, low, high;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

void print_row(const char* app, const char* what, const std::vector<double>& values, double direct) {
  Spread s = spread(values);
  std::printf("%-9s %-22s median %.3f s (%.3f-%.3f)  to direct %.2f\n", app, what, s.median, s.low, s.high,
              s.median / direct);
}

// The median of the rounds' first / warm ratios, with their range.
void print_ratio(const char* app, const char* what, const std::vector<double>& first, const std::vector<double>& warm,
                 const char* ratio = "first/warm") {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < first.size(); ++i) ratios.push_back(first[i] / warm[i]);
  Spread s = spread(ratios);
  std::printf("%-9s %-22s %s median %.2f (%.2f-%.2f)\n", app, what, ratio, s.median, s.low, s.high);
}

struct Build {
  const char* version = "1.0";
  bool unpacked = false;
  std::wstring options = {};  // more kovra-pack options
  std::string module = {};    // app/shown.py's text in place of the app's own
  std::wstring variant = {};  // in the name of the source folder, which holds the program
};

std::wstring pack(const TempFolder& temp, const std::wstring& zip, const App& app, const Build& build,
                  const wchar_t* launcher) {
  const std::wstring tag(app.name, app.name + std::strlen(app.name));
  const std::wstring version(build.version, build.version + std::strlen(build.version));
  const std::wstring source = temp / (tag + L"-src-" + version + (build.unpacked ? L"-unpacked" : L"") + build.variant);
  create_folders(source + L"\\app");
  write_file(source + L"\\app\\main.py", app.script);
  if (!app.module.empty()) write_file(source + L"\\app\\shown.py", build.module.empty() ? app.module : build.module);
  std::wstring exe = source + (build.unpacked ? L"\\unpacked.exe" : L"\\archive.exe");
  RunOptions pack;
  pack.program = bin_path(L"kovra-pack.exe");
  pack.command_line = quote(pack.program) + L" build --name app --version " + version + L" --entry app/main.py --python " +
                      quote(zip) + app.wheels + (build.unpacked ? L" --unpacked" : L"") + build.options + L" --output " +
                      quote(exe) + L" " + quote(source + L"\\app") + (launcher ? L" --launcher " + quote(launcher) : L"");
  RunResult packed = run_program(pack);
  if (packed.exit_code != 0) {
    std::fprintf(stderr, "packing failed: %s\n", packed.std_error.c_str());
    std::exit(1);
  }
  return exe;
}

void measure(const TempFolder& temp, const std::wstring& zip, const App& app, int rounds, const wchar_t* launcher) {
  constexpr int kLayouts = 3;
  const std::wstring exe[kLayouts] = {pack(temp, zip, app, {}, launcher), pack(temp, zip, app, {.unpacked = true}, launcher),
                                      pack(temp, zip, app, {.options = L" --no-compile", .variant = L"-nocode"}, launcher)};
  const wchar_t* layout[kLayouts] = {L"archive", L"unpacked", L"nocode"};
  const std::wstring tag(app.name, app.name + std::strlen(app.name));
  std::wstring warm[kLayouts];
  for (int i = 0; i < kLayouts; ++i) {
    warm[i] = temp / (tag + L"-warm-" + layout[i]);
    const std::wstring cold = temp / (tag + L"-count-" + layout[i]);
    timed_run(exe[i], L"", cold, app.marker);
    std::printf("%-9s files after a first start, %ls: %zu\n", app.name, layout[i], list_files(cold).size());
    remove_tree(cold);
    // Two runs: the second one's code is compiled, as the warm starts find it.
    timed_run(exe[i], L"", warm[i], app.marker);
    timed_run(exe[i], L"", warm[i], app.marker);
  }
  const std::wstring python = warm[1] + L"\\app-1.0\\python\\python.exe";
  const std::wstring script = L" " + quote(warm[1] + L"\\app-1.0\\app\\main.py");
  std::fflush(stdout);
  std::vector<double> first[kLayouts], warm_starts[kLayouts], direct, fresh;
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < kLayouts; ++i) {
      const std::wstring cold = temp / (tag + L"-cold-" + layout[i] + std::to_wstring(round));
      first[i].push_back(timed_run(exe[i], L"", cold, app.marker));
      remove_tree(cold);
    }
    for (int i = 0; i < kLayouts; ++i) warm_starts[i].push_back(timed_run(exe[i], L"", warm[i], app.marker));
    direct.push_back(timed_run(python, script, warm[1], app.marker));
    // The archive layout unpacked again (not timed, nothing compiled kept), then its interpreter's
    // first run there: what a first start pays beyond the unpack.
    const std::wstring cold = temp / (tag + L"-fresh-" + std::to_wstring(round));
    timed_run(exe[0], L"", cold, app.marker, false);
    fresh.push_back(timed_run(cold + L"\\app-1.0\\python\\python.exe", L" " + quote(cold + L"\\app-1.0\\app\\main.py"), cold,
                              app.marker));
    remove_tree(cold);
  }
  const double direct_s = spread(direct).median;
  print_row(app.name, "direct run", direct, direct_s);
  print_row(app.name, "first start, archive", first[0], direct_s);
  print_row(app.name, "first start, unpacked", first[1], direct_s);
  print_row(app.name, "first start, no code", first[2], direct_s);
  print_row(app.name, "warm start, archive", warm_starts[0], direct_s);
  print_row(app.name, "warm start, unpacked", warm_starts[1], direct_s);
  print_row(app.name, "warm start, no code", warm_starts[2], direct_s);
  print_row(app.name, "first run, new archive", fresh, direct_s);
  print_ratio(app.name, "archive", first[0], warm_starts[0]);
  print_ratio(app.name, "unpacked", first[1], warm_starts[1]);
  print_ratio(app.name, "no code", first[2], warm_starts[2]);
  print_ratio(app.name, "first start", first[0], first[2], "archive/no code");
  std::fflush(stdout);
}

// Version 2.0 with app/shown.py changed, first started where 1.0 has run (and is swept by it).
void measure_update(const TempFolder& temp, const std::wstring& zip, const App& app, int rounds, const wchar_t* launcher,
                    const std::wstring& options) {
  const std::wstring v1 = pack(temp, zip, app, {.options = options}, launcher);
  const std::wstring v2 = pack(temp, zip, app, {.version = "2.0", .options = options,
                                                .module = app.module + "\nCHANGED = True\n"}, launcher);
  const std::wstring tag(app.name, app.name + std::strlen(app.name));
  const std::wstring warm = temp / (tag + L"-update-warm");
  timed_run(v2, L"", warm, app.marker);
  timed_run(v2, L"", warm, app.marker);
  std::vector<double> first, warm_starts;
  for (int round = 0; round < rounds; ++round) {
    const std::wstring cold = temp / (tag + L"-update-" + std::to_wstring(round));
    timed_run(v1, L"", cold, app.marker);
    timed_run(v1, L"", cold, app.marker);
    first.push_back(timed_run(v2, L"", cold, app.marker));
    remove_tree(cold);
    warm_starts.push_back(timed_run(v2, L"", warm, app.marker));
  }
  print_row(app.name, "update's first start", first, spread(warm_starts).median);
  print_row(app.name, "update's warm start", warm_starts, spread(warm_starts).median);
  print_ratio(app.name, "update", first, warm_starts);
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int rounds = argc > 1 ? _wtoi(argv[1]) : 9;
  auto given = [&](int i) { return argc > i && std::wcscmp(argv[i], L"-") != 0; };
  std::wstring zip =
      given(2) ? argv[2] : linux_path(KOVRA_SOURCE_DIR "/../shared/cpython/python-3.8.1-embed-amd64.zip");
  const wchar_t* launcher = given(3) ? argv[3] : nullptr;
  const std::wstring update_options = argc > 4 ? (given(4) ? L" " + std::wstring(argv[4]) : L"") : L" --no-compile";
  std::wstring pip = debian_wheel(L"pip"), setuptools = debian_wheel(L"setuptools");
  // The wheels lie beside the interpreter's folder in shared/.
  const std::wstring shared_wheels = zip.substr(0, zip.find_last_of(L"\\/", zip.find_last_of(L"\\/") - 1)) + L"\\wheels";
  if (!exists(zip)) {
    std::printf("skipped: the official embeddable CPython is not at ../shared/cpython beside the repository\n");
    return 0;
  }
  std::printf("rounds %d\n", rounds);
  TempFolder temp;
  if (pip.empty() || setuptools.empty()) {
    std::printf("pip: skipped: Debian's python3-pip-whl and python3-setuptools-whl are not installed (scripts/setup)\n");
  } else {
    measure(temp, zip,
            {"pip", "import pip\nprint('salam pip', pip.__version__)\n", "salam pip",
             L" --wheel " + quote(pip) + L" --wheel " + quote(setuptools)},
            rounds, launcher);
  }
  if (!exists(shared_wheels + L"\\rich-13.3.1-py3-none-any.whl")) {
    std::printf("rich: skipped: the wheels are not at ../shared/wheels beside the repository\n");
  } else {
    const App rich{"rich",
             "import io\nimport click\nimport shown\nfrom rich.console import Console\nfrom rich.markdown import Markdown\n"
             "from rich.syntax import Syntax\n"
             "console = Console(file=io.StringIO(), force_terminal=True, width=80)\n"
             "console.print(Markdown('# Salam\\n\\n* bir\\n* iki\\n\\n```python\\nprint(1)\\n```\\n'))\n"
             "console.print(Syntax('def f(x):\\n    return x + 1\\n', 'python'))\n"
             "print('salam rich', click.style('ok', bold=True), len(console.file.getvalue()), shown.NAME)\n",
             "salam rich", L" --wheel " + quote(shared_wheels), "NAME = 'shown'\n"};
    measure(temp, zip, rich, rounds, launcher);
    measure_update(temp, zip, rich, rounds, launcher, update_options);
  }
  return 0;
}
