// The document's texts: string escaping, purls, time stamps, the serial number made from the
// content, and the purls read back as verify reads them.
#include "sbom/cyclonedx.h"

#include <gtest/gtest.h>

#include "sbom/json_writer.h"

namespace kovra::sbom {
namespace {

// Checks the texts of the CycloneDX output from the smallest pieces up: string escaping, purls and
// time stamps against fixed values, then whole documents. small_bom supplies one document that the
// tests alter in one place at a time to see whether the serial number follows. The last tests read
// purls back, from written documents and from JSON given by hand.
TEST(JsonString, EscapesWhatJsonAsksAndReplacesBrokenUtf8) {
  // The string with a NUL is given its length, 9, as it would otherwise end at the NUL. Broken
  // UTF-8 gives one U+FFFD for each bad byte, so the three bytes of an encoded surrogate become
  // three.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\ttab\rret", "\"line\\nnext\\ttab\\rret\""},
      {std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
      {"\x1f\x7f", "\"\\u001f\\u007f\""},
      {"Nümunə MMC €𝄞", "\"Nümunə MMC €𝄞\""},
      {"\xff", "\"\\ufffd\""},                    // no UTF-8 lead byte
      {"\xc3", "\"\\ufffd\""},                    // cut short
      {"\xc0\x80", "\"\\ufffd\\ufffd\""},         // overlong NUL
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // an encoded surrogate
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(json_string(text), json) << json;
}

TEST(PypiPurl, WritesTheNameAsThePypiTypeAsks) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"pip", "23.0.1", "pkg:pypi/pip@23.0.1"},
      {"Jinja2", "3.1.2", "pkg:pypi/jinja2@3.1.2"},
      {"typing_extensions", "4.4.0", "pkg:pypi/typing-extensions@4.4.0"},
      {"zope.interface", "6.0", "pkg:pypi/zope.interface@6.0"},
      {"torch", "2.1.0+cpu", "pkg:pypi/torch@2.1.0%2Bcpu"},
  };
  for (const auto& [name, version, purl] : cases) EXPECT_EQ(pypi_purl(name, version), purl);
}

// The rows cover both sides of the century rule, the last second of a year, and a time before
// 1970, where plain division would round the wrong way.
TEST(UtcTimestamp, CountsDaysAsTheCalendarDoes) {
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},     // a leap day of a year divisible by 400
      {1767225599, "2025-12-31T23:59:59Z"},
      {4107542400, "2100-03-01T00:00:00Z"},    // 2100 has no 29 February
      {-1, "1969-12-31T23:59:59Z"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(utc_timestamp(seconds), text) << seconds;
}

// The application has no purl, and pip's purl also serves as its bom-ref, so it occurs under "ref"
// and "dependsOn" as well, where purls_in must not pick it up.
BillOfMaterials small_bom() {
  BillOfMaterials bom;
  bom.application = {"application", "app", "hello", "1.0"};
  bom.tool_version = "0.1.0";
  Component pip{"library", "pkg:pypi/pip@23.0.1", "pip", "23.0.1"};
  pip.purl = pip.bom_ref;
  pip.licenses = {{License::Form::Expression, "MIT"}};
  bom.components = {pip};
  bom.dependencies = {{"app", {pip.bom_ref}}, {pip.bom_ref, {}}};
  return bom;
}

std::string serial_of(const std::string& document) {
  const std::size_t at = document.find("urn:uuid:");
  // "urn:uuid:" has 9 characters and a UUID 36, which makes 45.
  return at == std::string::npos ? "" : document.substr(at, 45);
}

TEST(CycloneDx, TheSerialNumberFollowsTheContent) {
  const std::string first = cyclonedx_json(small_bom());
  EXPECT_EQ(cyclonedx_json(small_bom()), first);
  const std::string serial = serial_of(first);
  // Stops the test if no serial was found, as the indexing below needs the full length. Index 23
  // is 9 for the prefix plus 14, the start of the UUID's third group; index 28 starts the fourth.
  ASSERT_EQ(serial.size(), 45u);
  EXPECT_EQ(serial[23], '8');  // version 8
  EXPECT_NE(std::string("89ab").find(serial[28]), std::string::npos);  // the RFC's variant
  BillOfMaterials other = small_bom();
  other.components[0].version = "23.0.2";
  EXPECT_NE(serial_of(cyclonedx_json(other)), serial);
  other = small_bom();
  // Zero is a time stamp like any other and must be written, unlike an unset one.
  other.timestamp = 0;
  EXPECT_NE(serial_of(cyclonedx_json(other)), serial);
  EXPECT_NE(cyclonedx_json(other).find("\"timestamp\": \"1970-01-01T00:00:00Z\""), std::string::npos);
  EXPECT_EQ(first.find("timestamp"), std::string::npos);
}

TEST(CycloneDx, PurlsAreReadBackAsWritten) {
  BillOfMaterials bom = small_bom();
  // The quotes are escaped in the output, so a plain text search for the key could be misled where
  // a parser is not.
  bom.application.description = "\"purl\": \"pkg:pypi/fake@1\"";  // in a text, not a key
  EXPECT_EQ(purls_in(cyclonedx_json(bom)), std::vector<std::string>{"pkg:pypi/pip@23.0.1"});
}

TEST(CycloneDx, PurlsAreReadFromAnyDocument) {
  struct Case {
    std::string_view document;
    std::vector<std::string> purls;
  };
  const Case cases[] = {
      // written by hand: nested components, an escape, a purl key that holds no string
      {R"({"metadata":{"component":{"purl":"pkg:generic/app@1"}},
          "components":[{"name":"a","purl":"pkg:pypi/a\u00401.0"},
                        {"components":[{"purl" : "pkg:pypi/b@2"}]},{"purl":null}]})",
       {"pkg:generic/app@1", "pkg:pypi/a@1.0", "pkg:pypi/b@2"}},
      {R"({"components":[{"purl":"pkg:pypi/a@1"})", {}},  // cut short: not JSON
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(purls_in(c.document), c.purls) << c.document;
}

}  // namespace
}  // namespace kovra::sbom
