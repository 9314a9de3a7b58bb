// Manifests given whole must be well-formed with an assembly root; the level is changed in place.
#include "pe-image/manifest.h"

#include <gtest/gtest.h>

namespace kovra::pe {
namespace {

// Runs check_manifest over texts it must accept and texts it must refuse, then has
// with_execution_level change a level. This sample serves both sides: it mixes both kinds of
// quotes, non-ASCII text, named, decimal and hexadecimal references, and a CDATA section whose
// <raw> must not count as a tag. Its single level attribute is what the last test replaces.
constexpr std::string_view kSmall =
    "<?xml version='1.0' encoding='utf-8' standalone='yes'?>\n"
    "<!-- a comment -->\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "  <trustInfo><security><requestedPrivileges>\n"
    "    <requestedExecutionLevel level=\"asInvoker\" uiAccess='false' />\n"
    "  </requestedPrivileges></security></trustInfo>\n"
    "  <description>Tətbiq &amp; &#x259; &#601; <![CDATA[<raw>]]></description>\n"
    "</assembly>\n";

TEST(Manifest, AcceptsWellFormedAssemblies) {
  // Besides the sample: a byte order mark, a prefixed root with an instruction inside, the highest
  // code point U+10FFFF, and a comment before the root.
  for (std::string_view text : {kSmall, std::string_view("\xEF\xBB\xBF<assembly/>"),
                                std::string_view("<asmv1:assembly xmlns:asmv1='urn:x'><?pi data?></asmv1:assembly>"),
                                // Leading zeros are allowed in character references; a comment may be empty
                                // and hold single dashes.
                                std::string_view("<assembly a='&#x00000000041;'>&#0000065;&#x10FFFF;</assembly>"),
                                std::string_view("<!----><assembly><!-- a - b --><!-- -a --></assembly>")}) {
    auto checked = check_manifest(text);
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a result that holds a value.
    EXPECT_TRUE(checked) << text << ": " << checked.error();
  }
}

TEST(Manifest, RefusesWhatIsNotWellFormed) {
  // Several cases sit on a boundary. 0x100000041 would wrap to 0x41, the letter A, in 32 bits, so
  // it shows that the value is capped. The text with a NUL inside needs its length spelled out, 10
  // + 1 + 11 = 22, because a view made from the bare literal would stop at the NUL.
  struct Case {
    std::string_view text;
    std::string_view message;  // the start of it
  } cases[] = {
      {"", "no root element"},
      {"just text", "no root element"},
      {"<application/>", "the root element is <application>, not <assembly>"},
      {"<assembly>", "an element does not end"},
      {"<assembly><a></b></assembly>", "</b> closes <a>"},
      {"<assembly/><assembly/>", "text after the root element"},
      {"<assembly a='1' a='2'/>", "attribute a is given twice"},
      {"<assembly a=1/>", "an attribute value is not quoted"},
      {"<assembly a='x<y'/>", "an attribute value holds <"},
      {"<assembly a='1'b='2'/>", "attributes must be separated by white space"},
      {"<assembly>&nbsp;</assembly>", "an & starts no reference"},
      {"<assembly>&#0;</assembly>", "an & starts no reference"},
      {"<assembly>a ]]> b</assembly>", "text holds ]]>"},
      {"<assembly><!-- a -- b --></assembly>", "a comment holds --"},
      {"<assembly><!-- x ---></assembly>", "a comment holds --"},
      {"<!-- x ---><assembly/>", "a comment holds --"},
      {"<assembly><!---></assembly>", "a comment does not end"},
      {"<assembly>&#x110000;</assembly>", "an & starts no reference"},
      {"<assembly>&#xD800;</assembly>", "an & starts no reference"},
      {"<assembly>&#xFFFE;</assembly>", "an & starts no reference"},
      {"<assembly>&#x1F;</assembly>", "an & starts no reference"},
      {"<assembly>&#x000000000000000000000000100000041;</assembly>", "an & starts no reference"},
      {"<assembly>&#X41;</assembly>", "an & starts no reference"},
      {"<assembly>&#x;</assembly>", "an & starts no reference"},
      {"<assembly>&#65</assembly>", "an & starts no reference"},
      {"<assembly>&amp</assembly>", "an & starts no reference"},
      {"<!DOCTYPE assembly [<!ENTITY e 'x'>]><assembly>&e;</assembly>", "a document type declaration is not allowed"},
      {"<?xml version='1.0' encoding='UTF-16'?><assembly/>", "the manifest must be UTF-8"},
      {" <?xml version='1.0'?><assembly/>", "an XML declaration stands only at the start"},
      {"<assembly>\xC3</assembly>", "is not UTF-8 text, or holds a control character"},
      {std::string_view("<assembly>\0</assembly>", 22), "is not UTF-8 text, or holds a control character"},
      {"<assembly>\x1B[0m</assembly>", "is not UTF-8 text, or holds a control character"},
      {"<1assembly/>", "a name was expected"},
  };
  for (const Case& c : cases) {
    auto checked = check_manifest(c.text);
    // Ends the test on an accepted text, since the next line calls error(), which needs a refused
    // one.
    ASSERT_FALSE(checked) << c.text;
    // Only the start is compared, because the scanner's messages mostly go on with the byte
    // offset.
    EXPECT_TRUE(checked.error().starts_with(c.message)) << c.text << ": " << checked.error();
  }
}

TEST(Manifest, ChangesOnlyTheLevelsValue) {
  auto changed = with_execution_level(kSmall, "requireAdministrator");
  ASSERT_TRUE(changed) << changed.error();
  std::string expected(kSmall);
  // 9 is the length of "asInvoker". Comparing the whole text shows that the 11 bytes of growth
  // moved the rest without altering it.
  expected.replace(expected.find("asInvoker"), 9, "requireAdministrator");
  EXPECT_EQ(*changed, expected);
  // No level to change here, and two of them in the next case: both are refused, though each text
  // is a well-formed manifest.
  EXPECT_FALSE(with_execution_level("<assembly/>", "requireAdministrator"));
  EXPECT_FALSE(with_execution_level("<assembly><requestedExecutionLevel level='a'/><requestedExecutionLevel level='b'/></assembly>",
                                    "requireAdministrator"));
}

}  // namespace
}  // namespace kovra::pe
