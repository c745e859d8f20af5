// The addresses the About box and Help open. They are settings (the program
// reads overrides from its configuration) with these defaults.
#pragma once

#include <string>

#include "app/core/product_version.h"

namespace qt {

struct ProductLinks {
    std::string webSite = "https://quenda-tessaloom.example/";
    std::string supportEmail = "support@quenda-tessaloom.example";
    std::string salesEmail = "sales@quenda-tessaloom.example";
    // Empty: the help page installed with the program (help.html beside it).
    std::string helpPage;
};

inline constexpr const char16_t* kAboutNotice =
    u"Reads PST files read-only; your original file is never changed.";

}  // namespace qt
