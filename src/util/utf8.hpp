#pragma once
// UTF-8 checks shared by the settings file and the media addresses. Well-formed means: no
// overlong forms, no surrogates, nothing above U+10FFFF.
#include <string>
#include <string_view>

namespace tavrino::util {

bool valid_utf8(std::string_view s);
// Each maximal invalid subpart becomes one U+FFFD (the Unicode-recommended practice).
std::string utf8_lossy(std::string_view s);

}  // namespace tavrino::util
