// VS_FIXEDFILEINFO inside the RT_VERSION resource: after its signature come the structure
// version and the file version's high and low 32 bits.
#include "python-inputs/interpreter_release.h"

#include <array>

#include "package/little_endian.h"
#include "pe-image/resource_section.h"
#include "platform/case_folding.h"
#include "python-inputs/package_layout.h"

namespace kovra::pack {
namespace {

// Works out the full release of the interpreter among the planned entries. packed_interpreter
// takes the version and DLL name from the entries, finds that DLL and passes its bytes to
// interpreter_full_version, which takes four numbers from the version resource for cpython_release
// to turn into text. Failing to list the version is an error; failing to refine it only leaves
// full_version empty.
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;

// The file version's four numbers from the first fixed information block in the data.
std::optional<std::array<std::uint16_t, 4>> file_version(const pe::Bytes& data) {
  const LittleEndianBytes bytes(data);
  // The signature is sought at 4-byte steps from the start of the data; the bound keeps the last
  // read, four bytes at offset 12, inside it.
  for (std::size_t at = 0; at + 16 <= data.size(); at += 4) {
    if (bytes.u32(at) != kFixedInfoSignature) continue;
    const std::uint32_t high = bytes.u32(at + 8);
    const std::uint32_t low = bytes.u32(at + 12);
    return std::array<std::uint16_t, 4>{static_cast<std::uint16_t>(high >> 16), static_cast<std::uint16_t>(high),
                                        static_cast<std::uint16_t>(low >> 16), static_cast<std::uint16_t>(low)};
  }
  return std::nullopt;
}

}  // namespace

Outcome<std::optional<PackedInterpreter>> packed_interpreter(const std::vector<PlannedEntry>& entries) {
  auto version = interpreter_version(entries);
  if (!version) return std::unexpected(version.error());
  // No interpreter among the entries is a success holding an empty optional, not an error.
  if (!*version) return std::optional<PackedInterpreter>();
  PackedInterpreter interpreter{std::move(**version), {}};
  // Both sides of the comparison are folded, so the letter case of the packed path does not
  // matter.
  const std::string dll = fold_case(std::string(layout::kPython) + interpreter.version.dll);
  for (const PlannedEntry& entry : entries) {
    if (fold_case(entry.path) != dll) continue;
    // A DLL that cannot be read tells no full version.
    if (auto content = read_content(entry)) {
      interpreter.full_version = interpreter_full_version(*content, interpreter.version).value_or("");
    }
    break;
  }
  return std::optional<PackedInterpreter>(std::move(interpreter));
}

std::optional<std::string> interpreter_full_version(std::span<const std::uint8_t> dll, const InterpreterVersion& named) {
  auto tree = pe::read_image_resources(dll);
  if (!tree) return std::nullopt;
  for (const pe::Resource& resource : *tree) {
    if (resource.type != pe::ResourceId::of(pe::kVersionType)) continue;
    auto numbers = file_version(resource.data);
    // The first version resource decides: if its numbers are missing or do not fit, no later one
    // is tried.
    return numbers ? cpython_release(*numbers, named) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> cpython_release(const std::array<std::uint16_t, 4>& numbers, const InterpreterVersion& named) {
  if (numbers[0] != named.major || numbers[1] != named.minor) return std::nullopt;
  const int micro = numbers[2] / 1000;
  // Division and remainder run left to right: 1150 gives micro 1, level 150 / 10 = 15 (0xF) and
  // serial 0, so "3.8.1"; 121 gives 0, 12 (0xC) and 1, so "3.13.0rc1".
  const int level = numbers[2] % 1000 / 10;
  const int serial = numbers[2] % 10;
  std::string version = std::to_string(named.major) + "." + std::to_string(named.minor) + "." + std::to_string(micro);
  switch (level) {
    case 0xA: return version + "a" + std::to_string(serial);
    case 0xB: return version + "b" + std::to_string(serial);
    case 0xC: return version + "rc" + std::to_string(serial);
    // A final release drops its serial.
    case 0xF: return version;
    default: return std::nullopt;
  }
}

}  // namespace kovra::pack
