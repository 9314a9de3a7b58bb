// Letter case as Windows compares file names: NTFS maps each UTF-16 unit through its upper-case
// table, the simple upper-case mapping of the BMP (upper_case_table.inc, made by gen_case_table.py).
#pragma once

#include <string>
#include <string_view>

namespace kovra::pack {

// One UTF-16 unit upper-cased; units outside the table, surrogates included, stay as they are.
char16_t upper(char16_t unit);

// Upper-cases every letter of the BMP as NTFS does when it compares names (the simple upper-case
// mapping); other characters stay as they are. The text is well-formed UTF-8.
std::string fold_case(std::string_view text);

}  // namespace kovra::pack
