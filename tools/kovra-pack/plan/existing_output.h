// The file a build's output would replace, when one is there already: it must be none of the
// build's inputs, save an earlier build's program in an input folder, which is left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/failure.h"
#include "platform/platform.h"

namespace kovra::pack {

class ExistingOutput {
 public:
  // What stands at the output path now; a guard that finds nothing when nothing does.
  explicit ExistingOutput(std::filesystem::path output);

  // Whether a file met while walking an input folder is the output at its own path and an
  // earlier program: left out, so that a build does not pack the one before it. Any other file
  // there is the user's, and the output must not replace it.
  bool is_earlier_program(const std::filesystem::path& path, std::uint64_t size) const;
  // Refuses an input that is the output's file: the rename at the end would destroy it.
  // what names the input's kind ("input", "--launcher").
  Outcome<void> check_input(const std::filesystem::path& input, std::string_view what,
                            std::optional<std::uint64_t> size = std::nullopt) const;

 private:
  // Whether the file at path is the output's file; size, when known, spares opening others.
  bool is(const std::filesystem::path& path, std::optional<std::uint64_t> size) const;

  std::filesystem::path path_;
  std::optional<FileIdentity> file_;
  std::optional<FileIdentity> folder_;
  std::uint64_t size_ = 0;
};

}  // namespace kovra::pack
