// A bill of materials as the packer knows it, and its CycloneDX 1.6 JSON form (ECMA-424).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovra::sbom {

struct License {
  enum class Form { Name, Id, Expression };
  Form form = Form::Name;  // an SPDX identifier of the list, an SPDX expression, or any other text
  std::string text;
};

// A licence as a distribution's metadata gives it: a listed SPDX identifier as an Id (in the
// list's spelling), an SPDX expression as an Expression (so is any text of PEP 639's
// License-Expression, which is one by its definition), anything else as a Name.
License license_of(std::string_view text, bool expression_field);

struct Component {
  std::string type;  // "application", "platform", "library"
  std::string bom_ref;
  std::string name;
  std::string version = {};
  std::string description = {};
  std::string publisher = {};
  std::string purl = {};
  std::string cpe = {};
  std::string sha256 = {};  // lower-case hex, or empty
  std::vector<License> licenses = {};
  std::string website = {};
  std::vector<std::pair<std::string, std::string>> properties = {};
};

struct Dependency {
  std::string ref;
  std::vector<std::string> depends_on;
};

struct BillOfMaterials {
  Component application;  // metadata.component
  std::string tool_version;  // kovra-pack's
  std::vector<Component> components;
  std::vector<Dependency> dependencies;
  std::optional<std::int64_t> timestamp = {};  // seconds since 1970 (SOURCE_DATE_EPOCH); none by default
};

// The document's bytes. Its serialNumber is a UUID made from the SHA-256 of the document
// written without one: the same content gives the same bytes, different content another number.
std::string cyclonedx_json(const BillOfMaterials& bom);

// "pkg:pypi/NAME@VERSION", the name as the purl pypi type writes it (lower case, "_" as "-"),
// both percent-encoded where purl asks ("1.0+local" as "1.0%2Blocal").
std::string pypi_purl(std::string_view name, std::string_view version);

// "2026-01-01T00:00:00Z" for seconds since 1970, in the proleptic Gregorian calendar.
std::string utc_timestamp(std::int64_t seconds);

// The purl values a document gives, at any depth and in its order: what verify compares with a
// package. None for a document that is not JSON.
std::vector<std::string> purls_in(std::string_view document);

}  // namespace kovra::sbom
