// Splitting the launcher's command line and writing the child's: the tricky lines, the quoting
// table, and the round trip over generated argument lists.
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kovra {
namespace {

using Arguments = std::vector<std::u16string>;

const std::u16string kInterpreter = u"C:\\k\\demo-1.0\\python\\python.exe";
// Holds no blank or quote, so the writer leaves it bare and the cases can join it into the
// expected line as it is.
const std::u16string kScript = u"C:\\k\\demo-1.0\\main.py";

std::u16string line_of(std::u16string_view interpreter, std::u16string_view script, const Arguments& forwarded) {
  auto line = child_command_line(interpreter, script, forwarded);
  // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. On
  // failure the empty string returned keeps the error from being dereferenced.
  EXPECT_TRUE(line.has_value());
  return line ? *line : std::u16string();
}

struct LineCase {
  const char* what;
  std::u16string launcher_line;
  Arguments forwarded;
  std::u16string child_tail;  // what follows the interpreter and the script in the child's line
};

TEST(CommandLineTest, LauncherLinesGiveTheseArgumentsAndChildLines) {
  // The child's line is a normalized form, not a copy of the launcher's: a"b c"d is read as one
  // argument, ab cd, and written back as "ab cd". In the quoted folder case the single backslash
  // before the second quote escapes it, so the quoting stays open and next belongs to the same
  // argument.
  const LineCase cases[] = {
      {"program name only", u"launcher.exe", {}, u""},
      {"program name and trailing blanks", u"launcher.exe  \t ", {}, u""},
      {"empty line", u"", {}, u""},
      {"line starting with NUL", std::u16string(u"\0x y", 4), {}, u""},
      {"quoted program name with spaces and a backslash", u"\"C:\\my dir\\\" x", {u"x"}, u" x"},
      {"quoted and bare program pieces", u"\"C:\\a b\"c\\d e", {u"e"}, u" e"},
      {"runs of blanks", u"p  a \t\t b\t", {u"a", u"b"}, u" a b"},
      {"two quotes", u"p \"\" x", {u"", u"x"}, u" \"\" x"},
      {"two quotes at the end", u"p \"\"", {u""}, u" \"\""},
      {"lone quote at the end", u"p \"", {u""}, u" \"\""},
      {"lone quote after an argument", u"p a \"", {u"a", u""}, u" a \"\""},
      {"quoted and bare pieces joined", u"p a\"b c\"d", {u"ab cd"}, u" \"ab cd\""},
      {"doubled quote inside quotes", u"p \"a\"\"b\"", {u"a\"b"}, u" a\\\"b"},
      {"doubled quote inside quotes with a space", u"p \"a \"\"b\"", {u"a \"b"}, u" \"a \\\"b\""},
      {"backslashes not before a quote", u"p C:\\dir\\ a\\\\b\\\\", {u"C:\\dir\\", u"a\\\\b\\\\"},
       u" C:\\dir\\ a\\\\b\\\\"},
      {"three backslashes and a quote", u"p a\\\\\\\"b", {u"a\\\"b"}, u" a\\\\\\\"b"},
      {"two backslashes and a quote", u"p a\\\\\"b c\"", {u"a\\b c"}, u" \"a\\b c\""},
      {"quoted folder ending in a backslash", u"p \"C:\\my dir\\\" next", {u"C:\\my dir\" next"},
       u" \"C:\\my dir\\\" next\""},
      {"option-like argument", u"p --help -x", {u"--help", u"-x"}, u" --help -x"},
      {"unpaired surrogates", u"p \xD800 \"a\xDC00 b\"", {u"\xD800", u"a\xDC00 b"}, u" \xD800 \"a\xDC00 b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The arguments just split are fed to the writer, so each case checks both directions in turn.
    Arguments forwarded = forwarded_arguments(c.launcher_line);
    EXPECT_EQ(forwarded, c.forwarded);
    // The closing NUL is part of the returned string and so must be part of the comparison.
    std::u16string expected = u"\"" + kInterpreter + u"\" " + kScript + c.child_tail + u'\0';
    EXPECT_EQ(line_of(kInterpreter, kScript, forwarded), expected);
  }
}

TEST(CommandLineTest, InterpreterIsAlwaysQuotedAndScriptOnlyWhenItHoldsABlank) {
  std::u16string interpreter = u"..\\rel\\python\\pythonw.exe";
  EXPECT_EQ(line_of(interpreter, u"C:\\Users\\A B\\demo-1.0\\main.py", {}),
            std::u16string(u"\"..\\rel\\python\\pythonw.exe\" \"C:\\Users\\A B\\demo-1.0\\main.py\"") + u'\0');
  // The script s stays bare while the interpreter is quoted. Quotes around the interpreter are
  // written without looking at its content.
  EXPECT_EQ(line_of(u"C:\\A B\\python.exe", u"s", {}), std::u16string(u"\"C:\\A B\\python.exe\" s") + u'\0');
}

// Mirrors the table above encode_argument.
TEST(CommandLineTest, EncodeArgumentTable) {
  // The last row combines the rules: its four units include a space, so two quotes are added. The
  // backslash before the quote is doubled and the quote escaped, which adds two, and the trailing
  // backslash is doubled before the closing quote, which adds one: nine units.
  const std::pair<std::u16string, std::u16string> table[] = {
      {u"abc", u"abc"},
      {u"", u"\"\""},
      {u"a b", u"\"a b\""},
      {u"a\tb", u"\"a\tb\""},
      {u"a\"b", u"a\\\"b"},
      {u"a\\\"b", u"a\\\\\\\"b"},
      {u"C:\\dir\\", u"C:\\dir\\"},
      {u"C:\\my dir\\", u"\"C:\\my dir\\\\\""},
      {u"C:\\my dir\\\\", u"\"C:\\my dir\\\\\\\\\""},
      {u"a\\\\b", u"a\\\\b"},
      {u"\"", u"\\\""},
      {u"\\\" \\", u"\"\\\\\\\" \\\\\""},
  };
  for (const auto& [argument, encoded] : table) {
    SCOPED_TRACE(std::string(argument.begin(), argument.end()));
    // encode_argument has no bound of its own, so the buffer is sized by encoded_argument_length.
    // The two must apply the same rules: the end pointer below shows that the length was exact.
    std::u16string out(encoded_argument_length(argument), u'#');
    char16_t* end = encode_argument(argument, out.data());
    EXPECT_EQ(end, out.data() + out.size());
    EXPECT_EQ(out, encoded);
  }
}

TEST(CommandLineTest, PieceHoldingNulIsRefused) {
  const IoError expected = IoError::with_message(ErrorKind::InvalidInput, "nul byte found in provided data");
  // The explicit length is needed: built from the literal alone, the string would stop at the
  // embedded NUL and the call would succeed.
  auto script = child_command_line(kInterpreter, std::u16string(u"C:\\app\\ma\0in.py", 15), {});
  ASSERT_FALSE(script.has_value());
  EXPECT_EQ(script.error(), expected);
  // The NUL sits in the second argument, so a check that looked only at the first would not pass.
  Arguments forwarded{u"fine", std::u16string(u"a\0b", 3)};
  auto argument = child_command_line(kInterpreter, kScript, forwarded);
  ASSERT_FALSE(argument.has_value());
  EXPECT_EQ(argument.error(), expected);
}

// Units that matter to the rules, weighted so that runs of backslashes before quotes are common.
std::u16string random_argument(std::mt19937& random) {
  // NUL is left out because child_command_line refuses it. The newline is in because it is not a
  // blank to the splitter, so it must survive without quotes. Unpaired surrogates and 0xFFFF show
  // that units are carried over without being interpreted.
  static const char16_t alphabet[] = {u' ', u'\t', u'"', u'\\', u'\\', u'\\', u'a', u'Z', u'=', u'\x0259',
                                      0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFF, u'\n'};
  // Length 0 is included so that empty arguments, which survive only as a pair of quotes, turn up
  // too.
  std::uniform_int_distribution<int> length(0, 12);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
  std::u16string argument(length(random), u'\0');
  for (auto& unit : argument) unit = alphabet[pick(random)];
  return argument;
}

TEST(CommandLineTest, GeneratedArgumentListsComeBackUnitForUnit) {
  // The fixed seed makes a failing round repeatable with the same standard library.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> count(0, 6);
  for (int round = 0; round < 20000; ++round) {
    std::u16string script = random_argument(random);
    Arguments forwarded(count(random));
    for (auto& argument : forwarded) argument = random_argument(random);
    // The blank in the interpreter's path matters: unless it is quoted, the splitter would end the
    // program name there and return an extra argument.
    auto line = child_command_line(u"C:\\A B\\python\\python.exe", script, forwarded);
    ASSERT_TRUE(line.has_value());
    // The interpreter stands in the program name's place and is dropped by the splitter, so the
    // script comes back as the first argument.
    Arguments expected{script};
    expected.insert(expected.end(), forwarded.begin(), forwarded.end());
    ASSERT_EQ(forwarded_arguments(*line), expected) << "round " << round;
  }
}

}  // namespace
}  // namespace kovra
