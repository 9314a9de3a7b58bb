// The document's layout: bomFormat, specVersion, serialNumber, version, metadata, components,
// dependencies, members always in this order, so that the bytes depend on the content alone.
#include "sbom/cyclonedx.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "sbom/json_writer.h"
#include "sbom/sha256.h"
#include "sbom/spdx.h"

namespace kovra::sbom {
namespace {

// Turns a bill of materials into CycloneDX JSON and reads the purls back out of such a document.
// Writing goes from the whole document down to metadata and single components, and optional
// members are left out when empty rather than written as empty strings. cyclonedx_json writes the
// document twice, first to hash it and then with the serial number made from that hash, so the
// builders must give the same output for the same input. The purl, licence and time stamp helpers
// prepare values, while purls_in parses any JSON text on its own.
Json component_json(const Component& c) {
  Json out = Json::object();
  out.set("type", c.type);
  out.set("bom-ref", c.bom_ref);
  if (!c.publisher.empty()) out.set("publisher", c.publisher);
  out.set("name", c.name);
  if (!c.version.empty()) out.set("version", c.version);
  if (!c.description.empty()) out.set("description", c.description);
  if (!c.sha256.empty()) {
    Json hash = Json::object();
    hash.set("alg", "SHA-256");
    hash.set("content", c.sha256);
    // set returns the member just stored, so the hash is pushed into the array inside out and not
    // into a copy. The licence and property arrays below are filled through such references too.
    out.set("hashes", Json::array()).push(std::move(hash));
  }
  if (!c.licenses.empty()) {
    Json& licenses = out.set("licenses", Json::array());
    for (const License& license : c.licenses) {
      Json item = Json::object();
      // CycloneDX puts an expression directly in the list's item, but wraps an identifier or a
      // name in a "license" object.
      switch (license.form) {
        case License::Form::Expression: item.set("expression", license.text); break;
        case License::Form::Id: item.set("license", Json::object()).set("id", license.text); break;
        case License::Form::Name: item.set("license", Json::object()).set("name", license.text); break;
      }
      licenses.push(std::move(item));
    }
  }
  if (!c.cpe.empty()) out.set("cpe", c.cpe);
  if (!c.purl.empty()) out.set("purl", c.purl);
  if (!c.website.empty()) {
    Json reference = Json::object();
    reference.set("type", "website");
    reference.set("url", c.website);
    out.set("externalReferences", Json::array()).push(std::move(reference));
  }
  if (!c.properties.empty()) {
    Json& properties = out.set("properties", Json::array());
    for (const auto& [name, value] : c.properties) {
      Json property = Json::object();
      property.set("name", name);
      property.set("value", value);
      properties.push(std::move(property));
    }
  }
  return out;
}

Json metadata_json(const BillOfMaterials& bom) {
  Json metadata = Json::object();
  // Without a timestamp the member is absent, and the current time is not used instead, since that
  // would change the bytes and the serial number from run to run.
  if (bom.timestamp) metadata.set("timestamp", utc_timestamp(*bom.timestamp));
  Json tool = Json::object();
  tool.set("type", "application");
  tool.set("name", "kovra-pack");
  tool.set("version", bom.tool_version);
  metadata.set("tools", Json::object()).set("components", Json::array()).push(std::move(tool));
  metadata.set("component", component_json(bom.application));
  return metadata;
}

Json document_json(const BillOfMaterials& bom, const std::string& serial) {
  Json document = Json::object();
  document.set("bomFormat", "CycloneDX");
  document.set("specVersion", "1.6");
  // Empty in the first pass of cyclonedx_json, so the hashed text has no serialNumber at all.
  if (!serial.empty()) document.set("serialNumber", serial);
  document.set("version", Json::number(1));
  document.set("metadata", metadata_json(bom));
  Json& components = document.set("components", Json::array());
  for (const Component& component : bom.components) components.push(component_json(component));
  Json& dependencies = document.set("dependencies", Json::array());
  for (const Dependency& dependency : bom.dependencies) {
    Json item = Json::object();
    item.set("ref", dependency.ref);
    Json& on = item.set("dependsOn", Json::array());
    // A component without dependencies still gets an empty dependsOn array.
    for (const std::string& ref : dependency.depends_on) on.push(Json::string(ref));
    dependencies.push(std::move(item));
  }
  return document;
}

// A UUID of version 8 (RFC 9562's form for UUIDs made by other means, here from a SHA-256).
std::string content_uuid(const Sha256Digest& digest) {
  std::array<std::uint8_t, 16> bytes;
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  // Puts the version into the high half of byte 6 and, below, the variant bits 10 into the top of
  // byte 8: 0xab becomes 0x8b, and 0xff becomes 0xbf. The remaining 122 bits are the digest's.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x80);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  const std::string hex = hex_text(bytes);
  return "urn:uuid:" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
         "-" + hex.substr(20);
}

// RFC 3986's unreserved characters stay; every other byte is percent-encoded.
std::string percent_encoded(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // char may be signed, and shifting a negative value would index outside kDigits. For "+",
    // 0x2B, the digits are 2 and B, giving "%2B".
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    }
  }
  return out;
}

// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
void civil_from_days(std::int64_t days, std::int64_t& year, int& month, int& day) {
  // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of the counted year. Day
  // 0 of 1970 becomes 719468: era 4, day 135080 of it, year 369, day 306, shifted month 10, which
  // is 1 January 1970.
  days += 719468;
  // Division truncates toward zero, so negative days are lowered first to make it round down;
  // of_era then stays within 0 to 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t of_era = days - era * 146097;
  const std::int64_t year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  const std::int64_t of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * of_year + 2) / 153;
  day = static_cast<int>(of_year - (153 * shifted_month + 2) / 5 + 1);
  month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  // January and February belong to the counted year that began the March before, hence the added
  // one.
  year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
}

// Takes values from 0 to 99; beyond that the first character would be no digit.
std::string two_digits(std::int64_t value) {
  return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

}  // namespace

License license_of(std::string_view text, bool expression_field) {
  // The identifier is tried first even for an expression field, so a single listed licence becomes
  // an Id in both cases. Text from an expression field that is not listed is taken as an
  // Expression without being checked.
  if (const std::optional<std::string_view> id = spdx_identifier(text)) return {License::Form::Id, std::string(*id)};
  if (expression_field || is_spdx_expression(text)) return {License::Form::Expression, std::string(text)};
  return {License::Form::Name, std::string(text)};
}

std::string cyclonedx_json(const BillOfMaterials& bom) {
  const std::string unnumbered = document_json(bom, "").text();
  Sha256 hasher;
  hasher.add(std::span(reinterpret_cast<const std::uint8_t*>(unnumbered.data()), unnumbered.size()));
  return document_json(bom, content_uuid(hasher.digest())).text();
}

std::string pypi_purl(std::string_view name, std::string_view version) {
  std::string normalized;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    normalized += c == '_' ? '-' : c;
  }
  return "pkg:pypi/" + percent_encoded(normalized) + "@" + percent_encoded(version);
}

std::string utc_timestamp(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // The remainder of a negative number is negative, so a day is borrowed: -1 gives day -1 and
  // second 86399, that is 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t year = 0;
  int month = 0, day = 0;
  civil_from_days(days, year, month, day);
  std::string year_text = std::to_string(year);
  if (year_text.size() < 4) year_text.insert(0, 4 - year_text.size(), '0');
  return year_text + "-" + two_digits(month) + "-" + two_digits(day) + "T" + two_digits(rest / 3600) + ":" +
         two_digits(rest / 60 % 60) + ":" + two_digits(rest % 60) + "Z";
}

namespace {

void collect_purls(const nlohmann::ordered_json& value, std::vector<std::string>& out) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      // Added before descending, which keeps the document's order. A purl that is null or an
      // object is not added, but an object is still searched.
      if (key == "purl" && member.is_string()) out.push_back(member.get<std::string>());
      collect_purls(member, out);
    }
  } else if (value.is_array()) {
    for (const auto& element : value) collect_purls(element, out);
  }
}

}  // namespace

std::vector<std::string> purls_in(std::string_view document) {
  std::vector<std::string> out;
  // ordered_json keeps members as the document has them, where plain json would sort them by key.
  // With exceptions off, bad input yields a discarded value and so an empty list.
  const auto parsed = nlohmann::ordered_json::parse(document, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded()) collect_purls(parsed, out);
  return out;
}

}  // namespace kovra::sbom
