// kovra-pack's entry point on Windows: UTF-16 arguments become UTF-8 once, here.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "program/kovra_pack.h"

int wmain(int argc, wchar_t** argv) {
  // Lines end in LF alone, as the launchers' do; text mode would add a CR.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::u16string_view units(reinterpret_cast<const char16_t*>(argv[i]));
    auto text = kovra::utf16_to_utf8(units);
    if (!text) {
      std::fputs("kovra-pack: an argument is not valid Unicode\n", stderr);
      return 2;
    }
    args.push_back(std::move(*text));
  }
  int status = kovra::pack::run_kovra_pack(args, kovra::pack::standard_console());
  std::fflush(stdout);
  return status;
}
