// A stored row as a JSON object, for the flat settings records that jobs, connections and
// destinations are built from: integers and reals stay numbers, texts stay texts, blobs become
// their byte text and NULL becomes null. Column order is kept.
#pragma once

#include <nlohmann/json.hpp>

#include "store/row.h"
#include "store/value.h"

namespace dorvex {

nlohmann::json value_to_json(const Value& value);
nlohmann::json row_to_json(const Row& row);

}  // namespace dorvex
