// CreatePathFilter; any thread.
#include "engine/search/SearchOptions.h"

#include "engine/regex/RegExp.h"

namespace trawlix {

// Sets up a new expression object on each call, owned by the caller.
std::unique_ptr<IRegExp2> CreatePathFilter(const std::u16string& expression) {
    auto filter = CoRegExp::Create();
    filter->SetPattern(expression);
    filter->SetIgnoreCase(true);
    filter->SetGlobal(false);
    // Keeps ^ and $ to the path's ends, even if a name contains a line break.
    filter->SetMultiline(false);
    return filter;
}

}  // namespace trawlix
