// The trigger settings document (TriggerSettings of a JobTrigger row): which destination and
// databases a trigger restores, after which backup types, and its scripts.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace dorvex {

// get_trigger_settings: the map destination_id, databases, backup_types, agent_id,
// credential_id, wait, restore_scripts. Throws Error for a document that is not XML, a required
// attribute that is missing, a number that does not read, and with "Failed to get a backup type
// for a trigger - "{0}". " for a backup type outside the trigger table.
nlohmann::json get_trigger_settings(std::string_view document);

// The backup word of a trigger's backup type ("Full" -> "FULL", "FullCopy" stays "FullCopy").
std::string trigger_backup_type(std::string_view service_word);

}  // namespace dorvex
