// Licence texts as the bill of materials classifies them: a listed identifier, an expression,
// or a name.
#include "sbom/spdx.h"

#include <gtest/gtest.h>

#include "sbom/cyclonedx.h"

namespace kovra::sbom {
namespace {

// Runs a table of licence texts through license_of and checks both the form it picks and the text
// it keeps, including near misses that must stay plain names.
TEST(Spdx, IdentifiersExpressionsAndNames) {
  using Form = License::Form;
  const struct {
    const char* text;
    // This matters for the lone LicenseRef-Custom: is_spdx_expression refuses it for want of an
    // operator, yet with the flag set the expected form is Expression.
    bool expression_field;  // PEP 639 License-Expression
    Form form;
    // The same as text in every row but "mit", where the list's spelling is expected.
    const char* written;
  } cases[] = {
      {"MIT", false, Form::Id, "MIT"},
      {"BSD-3-Clause", false, Form::Id, "BSD-3-Clause"},
      {"mit", false, Form::Id, "MIT"},  // SPDX compares identifiers regardless of case
      {"Apache-2.0", true, Form::Id, "Apache-2.0"},
      {"PSF-2.0", false, Form::Id, "PSF-2.0"},
      {"GPL-2.0-or-later", false, Form::Id, "GPL-2.0-or-later"},
      {"MIT OR Apache-2.0", false, Form::Expression, "MIT OR Apache-2.0"},
      {"(MIT AND BSD-2-Clause) OR GPL-3.0-only", false, Form::Expression, "(MIT AND BSD-2-Clause) OR GPL-3.0-only"},
      {"GPL-2.0-only WITH Classpath-exception-2.0", false, Form::Expression, "GPL-2.0-only WITH Classpath-exception-2.0"},
      {"LicenseRef-Proprietary OR MIT", false, Form::Expression, "LicenseRef-Proprietary OR MIT"},
      {"Apache-2.0+ AND MIT", false, Form::Expression, "Apache-2.0+ AND MIT"},
      {"MIT OR", false, Form::Name, "MIT OR"},
      {"MIT or Apache-2.0", false, Form::Name, "MIT or Apache-2.0"},
      {"(MIT OR Apache-2.0", false, Form::Name, "(MIT OR Apache-2.0"},
      {"MIT OR Nonsense-1.0", false, Form::Name, "MIT OR Nonsense-1.0"},
      {"MIT License", false, Form::Name, "MIT License"},
      {"BSD", false, Form::Name, "BSD"},
      {"Copyright (c) 2010 A. Author\nPermission is hereby granted", false, Form::Name,
       "Copyright (c) 2010 A. Author\nPermission is hereby granted"},
      {"LicenseRef-Custom", true, Form::Expression, "LicenseRef-Custom"},  // the field says so
  };
  for (const auto& c : cases) {
    const License license = license_of(c.text, c.expression_field);
    EXPECT_EQ(license.form, c.form) << c.text;
    EXPECT_EQ(license.text, c.written) << c.text;
  }
}

}  // namespace
}  // namespace kovra::sbom
