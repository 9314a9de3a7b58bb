// The files a build's outputs would replace, when they are there already: they must be none of
// the build's inputs, save an earlier build's output in an input folder, which is left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "command/options.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace kovra::pack {

// What an output is, which tells an earlier build's file of it from the user's.
enum class OutputKind { Program, BillOfMaterials };

class ExistingOutput {
 public:
  // What stands at the output path now; a guard that finds nothing when nothing does.
  explicit ExistingOutput(std::filesystem::path output, OutputKind kind = OutputKind::Program);

  // Whether a file met while walking an input folder is the output at its own path and an
  // earlier build's output of that kind: left out, so that a build does not pack the one before
  // it. Any other file there is the user's, and the output must not replace it.
  bool is_earlier_output(const std::filesystem::path& path, std::uint64_t size) const;
  // Refuses an input that is the output's file: the rename at the end would destroy it.
  // what names the input's kind ("input", "--launcher").
  Outcome<void> check_input(const std::filesystem::path& input, std::string_view what,
                            std::optional<std::uint64_t> size = std::nullopt) const;

 private:
  // Whether the file at path is the output's file; size, when known, spares opening others.
  bool is(const std::filesystem::path& path, std::optional<std::uint64_t> size) const;

  std::filesystem::path path_;
  OutputKind kind_;
  std::optional<FileIdentity> file_;
  std::optional<FileIdentity> folder_;
  std::uint64_t size_ = 0;
};

// The program and, with --sbom, the bill of materials: both are checked against every input.
class BuildOutputs {
 public:
  explicit BuildOutputs(const BuildOptions& options);

  // The note for a file of an input folder that is an earlier build's output, left out; none
  // for any other file.
  std::optional<std::string> earlier_output_note(const std::filesystem::path& path, std::uint64_t size) const;
  Outcome<void> check_input(const std::filesystem::path& input, std::string_view what,
                            std::optional<std::uint64_t> size = std::nullopt) const;

 private:
  ExistingOutput program_;
  std::optional<ExistingOutput> sbom_;
};

}  // namespace kovra::pack
