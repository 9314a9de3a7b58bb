// Many warm starts of a packed launcher with the stand-in interpreter, a fixed number running at
// once, counting every start that did not end with the application's own status: a start the
// system refused, a launcher that died, or a fatal report. No start is ever made again: each
// failure is counted and its first line printed. Run under Wine by hand:
//   scripts/wine-run build/win/bin/start_stress_bench.exe [STARTS [AT_ONCE]]
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "robust/robust_app.h"
#include "support/process.h"

namespace {

using namespace kovra::test;
using namespace kovra::test::robust;

constexpr DWORD kStatus = 7;  // the application's own exit status

struct Slot {
  HANDLE process = nullptr;
  std::wstring error_file;  // the launcher's standard error
};

bool start(const std::wstring& launcher, Slot& slot) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE error = CreateFileW(slot.error_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);
  STARTUPINFOW info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = input;
  info.hStdOutput = error;
  info.hStdError = error;
  std::wstring line = L"\"" + launcher + L"\"";
  PROCESS_INFORMATION created{};
  BOOL started = CreateProcessW(launcher.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &info,
                                &created);
  CloseHandle(error);
  CloseHandle(input);
  if (!started) return false;
  CloseHandle(created.hThread);
  slot.process = created.hProcess;
  return true;
}

// The first line of what the launcher wrote, or its exit status when it wrote nothing.
std::string failure_of(const Slot& slot, DWORD status) {
  std::string text = read_file(slot.error_file);
  if (auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  char number[32];
  std::snprintf(number, sizeof number, "status 0x%lx", static_cast<unsigned long>(status));
  return text.empty() ? std::string(number) : text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int starts = argc > 1 ? _wtoi(argv[1]) : 20000;
  int at_once = argc > 2 ? _wtoi(argv[2]) : 32;
  if (starts < 1) starts = 1;
  if (at_once < 1 || at_once > MAXIMUM_WAIT_OBJECTS) at_once = 32;

  TempFolder temp;
  std::wstring launcher = temp / L"stress.exe";
  PackageSpec spec;
  spec.records = {interpreters()[0], stored("main.py", "exit=7\n")};
  write_launcher(launcher, payload_of(spec));
  SetEnvironmentVariableW(L"KOVRA_KES", (temp / L"kes").c_str());
  // One cold start unpacks; every counted start is warm.
  Slot first{nullptr, temp / L"cold.err"};
  if (!start(launcher, first)) {
    std::fprintf(stderr, "cannot start %ls: %lu\n", launcher.c_str(), GetLastError());
    return 2;
  }
  WaitForSingleObject(first.process, INFINITE);
  CloseHandle(first.process);

  std::vector<Slot> slots(static_cast<std::size_t>(at_once));
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i].error_file = temp / (L"slot-" + std::to_wstring(i) + L".err");
  std::map<std::string, int> failures;
  int begun = 0, ended = 0, failed = 0;
  ULONGLONG began_at = GetTickCount64();
  auto refill = [&](Slot& slot) {
    while (begun < starts && slot.process == nullptr) {
      ++begun;
      if (!start(launcher, slot)) {
        ++ended, ++failed;
        ++failures["CreateProcessW failed: " + std::to_string(GetLastError())];
      }
    }
  };
  for (Slot& slot : slots) refill(slot);
  while (ended < starts) {
    std::vector<HANDLE> running;
    std::vector<Slot*> owners;
    for (Slot& slot : slots) {
      if (slot.process) running.push_back(slot.process), owners.push_back(&slot);
    }
    DWORD which = WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), FALSE, INFINITE);
    if (which >= WAIT_OBJECT_0 + running.size()) {
      std::fprintf(stderr, "wait failed: %lu\n", GetLastError());
      return 2;
    }
    Slot& done = *owners[which - WAIT_OBJECT_0];
    DWORD status = 0xDEAD;
    GetExitCodeProcess(done.process, &status);
    CloseHandle(done.process);
    done.process = nullptr;
    ++ended;
    if (status != kStatus) ++failed, ++failures[failure_of(done, status)];
    if (ended % 2000 == 0) std::printf("%d starts, %d failures\n", ended, failed), std::fflush(stdout);
    refill(done);
  }
  double seconds = static_cast<double>(GetTickCount64() - began_at) / 1000.0;
  std::printf("warm starts: %d, %d at a time, in %.0f s (%.1f per second)\n", starts, at_once, seconds,
              starts / seconds);
  std::printf("failures: %d\n", failed);
  for (const auto& [text, count] : failures) std::printf("  %6d  %s\n", count, text.c_str());
  return failed == 0 ? 0 : 1;
}
