// Points users at the vendor's knowledge-base article for failures it knows: a missing client
// tool, binary logging that could not be enabled, or a text that already carries an article code.
#pragma once

#include <string>
#include <string_view>

namespace dorvex {

// The article's full address for a KNOWLEDGE_BASE_LINKS key; throws Error for an unknown key.
std::string knowledge_base_link(std::string_view key);

// error_text with its article code put in front (code_wanted) or its article link appended
// ("Link to a resource: <address>"); unchanged when no article fits.
std::string get_knowledge_base_error(std::string_view error_text, bool code_wanted);

}  // namespace dorvex
