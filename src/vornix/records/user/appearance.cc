// Hand-written members of the appearance and language records: the two built-in values, made
// anew on every call.
#include <optional>

#include "vornix/records/user/language.h"
#include "vornix/records/user/theme.h"

namespace VornUserCore {

Theme Theme::defaultTheme() { return Theme({.id = "default", .themeName = "Default"}); }

Language Language::defaultLanguage() {
  return Language({.id = "c05fb9ce-1570-4b25-a067-39cbfb769534",
                   .bcp47 = "en",
                   .nameOrigin = "English",
                   .nameUS = "English",
                   .isRTL = false});
}

}  // namespace VornUserCore
