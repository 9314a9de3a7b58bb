// METADATA headers: "Field: value" lines, continued by lines that begin with white space.
#include "distribution_metadata.h"

#include "text/ascii_text.h"

namespace kovra::python {
namespace {

// "Homepage, https://..." names the home page; labels are compared as PEP 753 normalises them.
void take_project_url(std::string_view value, DistributionMetadata& out) {
  const std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) return;
  std::string label;
  for (char c : ascii_lower(trimmed(value.substr(0, comma)))) {
    // "Home-Page" and "home page" both become "homepage".
    if (c != ' ' && c != '-' && c != '_' && c != '.') label += c;
  }
  // Only the first comma separates, so later ones stay in the URL. An earlier home page is kept.
  if (label == "homepage" && out.home_page.empty()) out.home_page = std::string(trimmed(value.substr(comma + 1)));
}

// Setuptools wrote "UNKNOWN" for fields a project left empty.
std::string given(std::string_view text) { return text == "UNKNOWN" ? std::string() : std::string(text); }

void take_field(std::string_view field, std::string_view value, DistributionMetadata& out) {
  // Field names match in any case. A repeated single-valued field overwrites the earlier one,
  // while requirements and license classifiers accumulate.
  std::string key = ascii_lower(field);
  std::string text(trimmed(value));
  if (key == "name") out.name = text;
  else if (key == "version") out.version = text;
  else if (key == "requires-dist") out.requires_dist.push_back(text);
  else if (key == "requires-python") out.requires_python = text;
  else if (key == "summary") out.summary = given(text);
  else if (key == "home-page") out.home_page = given(text);
  else if (key == "project-url") take_project_url(text, out);
  else if (key == "license-expression") out.license_expression = text;
  else if (key == "license") out.license = given(text);
  else if (key == "classifier" && text.starts_with("License ::")) out.license_classifiers.push_back(text);
}

}  // namespace

// Each field waits in field and value until the next header line or the end of the block shows
// that no continuation follows; only then does take_field store it.
std::expected<DistributionMetadata, std::string> parse_metadata(std::string_view text) {
  DistributionMetadata out;
  std::string field;
  std::string value;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Removed before the test for an empty line, so that a blank line ending in "\r\n" also ends
    // the headers.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) break;  // the description follows
    if (line.front() == ' ' || line.front() == '\t') {
      // The line break and the indentation become one space: "2020" continued by "
      // Permission" reads "2020 Permission".
      value += " ";
      value += trimmed(line);
      continue;
    }
    if (!field.empty()) take_field(field, value, out);
    std::size_t colon = line.find(':');
    // A line without a colon leaves field empty, so it and its continuations are dropped.
    field = colon == std::string_view::npos ? std::string() : std::string(line.substr(0, colon));
    value = colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 1));
  }
  // The last field has no header after it to trigger the store.
  if (!field.empty()) take_field(field, value, out);
  if (out.name.empty()) return std::unexpected("it names no distribution (no Name field)");
  if (out.version.empty()) return std::unexpected("it gives no Version");
  return out;
}

}  // namespace kovra::python
