// The command line: help on every command, usage errors with status 2, both option forms.
#include "command/options.h"

#include <gtest/gtest.h>

#include "testing/test_tree.h"

namespace kovra::pack {
namespace {

// A complete build command except for its inputs. The extra arguments go last, so a case can
// repeat an option, as "--name a/b" does after "--name app", and expect the later value to be the
// one judged.
std::vector<std::string> build_args(std::vector<std::string> extra) {
  std::vector<std::string> args = {"build", "--name", "app", "--version", "1.0", "--entry", "app/main.py",
                                   "--python", "py", "--output", "out.exe"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(Options, EveryCommandHasHelp) {
  for (std::string command : {"build", "list", "verify", "extract"}) {
    for (std::string flag : {"--help", "-h"}) {
      // Help is asked for with nothing else given: build succeeds here without its required
      // options and list without its operand, so the help flag has to be honoured before those are
      // checked.
      auto result = test::run({command, flag});
      EXPECT_EQ(result.status, 0) << command;
      EXPECT_TRUE(result.out.starts_with("usage: kovra-pack " + command)) << result.out;
      EXPECT_EQ(result.err, "");
    }
  }
  auto main_help = test::run({"--help"});
  EXPECT_EQ(main_help.status, 0);
  EXPECT_NE(main_help.out.find("commands:"), std::string::npos);
}

TEST(Options, VersionNamesThePackersRelease) {
  auto result = test::run({"--version"});
  EXPECT_EQ(result.status, 0);
  // Adjacent string literals are joined at compile time, so KOVRA_VERSION has to expand to a
  // quoted literal for this line to build.
  EXPECT_EQ(result.out, "kovra-pack " KOVRA_VERSION "\n");
  EXPECT_EQ(result.err, "");
  // After a command it is that command's option: build's application version.
  EXPECT_EQ(test::run({"list", "--version"}).status, 2);
}

TEST(Options, UsageErrorsAreOneLineWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each message is the whole text expected on standard error, final newline included. Most cases
  // add "x" so that the refusal for missing inputs cannot stand in for the error under test. The
  // malformed --add cases have no input and still expect the --add message, which fixes the order
  // of the checks: an option's value first, missing inputs afterwards.
  const Case cases[] = {
      {{}, "kovra-pack: no command given (see 'kovra-pack --help')\n"},
      {{"pack"}, "kovra-pack: unknown command \"pack\" (see 'kovra-pack --help')\n"},
      {{"build", "--name", "a"}, "kovra-pack: option --version is required (see 'kovra-pack build --help')\n"},
      {build_args({"--frobnicate", "x"}), "kovra-pack: unknown option \"--frobnicate\" (see 'kovra-pack build --help')\n"},
      {build_args({}), "kovra-pack: no application files or folders given (see 'kovra-pack build --help')\n"},
      {build_args({"--level", "10", "x"}), "kovra-pack: option --level takes a whole number from 0 to 9, not \"10\"\n"},
      {build_args({"--messages", "fr", "x"}), "kovra-pack: option --messages takes az, en, or auto, not \"fr\"\n"},
      {build_args({"--jobs=0", "x"}), "kovra-pack: option --jobs takes a whole number from 1 to 1024, not \"0\"\n"},
      {build_args({"--jobs", "2x", "x"}), "kovra-pack: option --jobs takes a whole number from 1 to 1024, not \"2x\"\n"},
      {build_args({"--add", "noequals"}), "kovra-pack: option --add takes SRC=DEST, not \"noequals\"\n"},
      {build_args({"--add", "src="}), "kovra-pack: option --add takes SRC=DEST, not \"src=\"\n"},
      {build_args({"--gui=yes", "x"}), "kovra-pack: option --gui takes no value\n"},
      {build_args({"--keep-pth=no", "x"}), "kovra-pack: option --keep-pth takes no value\n"},
      // What "--wheel wheels/*.whl" becomes in the shell.
      {build_args({"x", "--wheel", "w/a-1-py3-none-any.whl", "w/b-1-py3-none-any.whl"}),
       "kovra-pack: wheel \"w/b-1-py3-none-any.whl\" is given as an application file: give --wheel before each wheel, "
       "or --wheel FOLDER, or --add to pack the file as it is\n"},
      {build_args({"x", "--output"}), "kovra-pack: option --output needs a value (see 'kovra-pack build --help')\n"},
      {build_args({"--require-admin=yes", "x"}), "kovra-pack: option --require-admin takes no value\n"},
      {build_args({"--file-version", "1.2.3.4.5", "x"}),
       "kovra-pack: option --file-version takes one to four numbers from 0 to 65535 separated by dots, not \"1.2.3.4.5\"\n"},
      {build_args({"--file-version=1.70000", "x"}),
       "kovra-pack: option --file-version takes one to four numbers from 0 to 65535 separated by dots, not \"1.70000\"\n"},
      {build_args({"--manifest", "m.xml", "--require-admin", "x"}),
       "kovra-pack: options --manifest and --require-admin exclude each other: the manifest given says the level "
       "(see 'kovra-pack build --help')\n"},
      {build_args({"x", "--icon"}), "kovra-pack: option --icon needs a value (see 'kovra-pack build --help')\n"},
      {build_args({"--strict=yes", "x"}), "kovra-pack: option --strict takes no value\n"},
      {build_args({"x", "--exclude"}), "kovra-pack: option --exclude needs a value (see 'kovra-pack build --help')\n"},
      // Values refused for themselves, before any input is read.
      {build_args({"--name", "a/b", "x"}), "kovra-pack: --name \"a/b\" holds a path separator\n"},
      {build_args({"--version", "1.0.", "x"}), "kovra-pack: --version \"1.0.\" ends in a dot or space, which Windows would trim\n"},
      {{"list"}, "kovra-pack: list takes one operand, not 0 (see 'kovra-pack list --help')\n"},
      {{"extract", "a"}, "kovra-pack: extract takes two operands, not 1 (see 'kovra-pack extract --help')\n"},
      {{"verify", "--deep", "a"}, "kovra-pack: unknown option \"--deep\" (see 'kovra-pack verify --help')\n"},
  };
  // The status alone would not tell one refusal from another, so its failure prints the message of
  // the case it belongs to. Standard output must stay empty, since a script may be reading it.
  for (const Case& c : cases) {
    auto result = test::run(c.args);
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, "");
  }
}

TEST(Options, BothOptionFormsAndInputs) {
  // One line mixes the forms: a value after '=' or as the next argument, short names, and a flag
  // without a value. "--version=" gives an empty value, which counts as given, unlike leaving the
  // option out. After "--" nothing is an option any more, so "--odd-name" becomes an input.
  std::vector<std::string> args = {"build",         "--gui",      "--name=app", "--version=", "--entry",
                                   "app/main.py",   "--python=py", "-o",        "out.exe",    "--level=0",
                                   "-j",            "3",          "--add",      "lib=x=y",     "app",
                                   "--",            "--odd-name"};
  auto parsed = parse_command_line(args);
  // ASSERT rather than EXPECT: the result is dereferenced on the next line, which is only valid
  // when parsing succeeded.
  ASSERT_TRUE(parsed) << parsed.error().message;
  const auto& build = std::get<BuildOptions>(*parsed);
  EXPECT_EQ(build.flavour, Flavour::Gui);
  EXPECT_EQ(build.name, "app");
  EXPECT_EQ(build.version, "");
  EXPECT_EQ(build.output, "out.exe");
  EXPECT_EQ(build.level, 0);
  EXPECT_EQ(build.jobs, 3u);
  // Inputs from --add and plain operands share one list in command-line order, so the indexes
  // below are 0 for --add, 1 for "app" and 2 for the name after "--". The size is asserted first
  // because the lines below index into the list.
  ASSERT_EQ(build.inputs.size(), 3u);
  // Split at the last '=': file names hold '=' more often than package paths.
  EXPECT_EQ(build.inputs[0].source, "lib=x");
  EXPECT_EQ(build.inputs[0].destination, "y");
  EXPECT_EQ(build.inputs[1].source, "app");
  EXPECT_FALSE(build.inputs[1].destination);
  EXPECT_EQ(build.inputs[2].source, "--odd-name");
  // Without --messages the field stays empty, which is distinct from the explicit choice "auto"
  // tested below.
  EXPECT_EQ(build.messages, "");
  // Every language a table has, and auto.
  for (std::string language : {"az", "en", "auto"}) {
    auto chosen = parse_command_line(build_args({"--messages", language, "app"}));
    ASSERT_TRUE(chosen) << chosen.error().message;
    EXPECT_EQ(std::get<BuildOptions>(*chosen).messages, language);
  }
}

}  // namespace
}  // namespace kovra::pack
