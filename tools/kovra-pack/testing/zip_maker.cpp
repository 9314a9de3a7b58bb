// Builds zip archives through Python's zipfile: names and contents pass as hex, untouched by quoting.
#include "testing/zip_maker.h"

#include <cstdlib>
#include <fstream>

namespace kovra::pack::test {
namespace {

// make_zip writes a Python script beside the wanted archive, with one writestr call per member,
// runs it and removes it whether or not it succeeded. hex puts the high half of each byte first,
// as bytes.fromhex expects: "/" becomes "2f".
std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace

bool make_zip(const std::filesystem::path& path, const std::vector<ZipFileMember>& members) {
  if (!std::filesystem::exists("/usr/bin/python3")) return false;
  std::filesystem::path script = path;
  script += ".py";
  {
    // The enclosing block closes the stream, so the script is complete on disk before Python
    // starts.
    std::ofstream out(script);
    out << "import sys, warnings, zipfile\n"
           "warnings.simplefilter('ignore')  # a duplicate name is wanted here\n"
           "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n";
    // Gives the with block a body when members is empty; Python would reject it otherwise.
    out << "    pass\n";
    for (const ZipFileMember& member : members) {
      out << "    z.writestr(bytes.fromhex('" << hex(member.name) << "').decode(), bytes.fromhex('" << hex(member.content)
          << "'))\n";
    }
  }
  std::string command = "/usr/bin/python3 '" + script.string() + "' '" + path.string() + "'";
  bool made = std::system(command.c_str()) == 0;
  std::filesystem::remove(script);
  return made;
}

}  // namespace kovra::pack::test
