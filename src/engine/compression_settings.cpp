#include "engine/compression_settings.h"

#include <nlohmann/json.hpp>

#include "core/outside_values.h"

namespace dorvex {

CompressionRequest compression_settings(const nlohmann::json& record, const char* engine_key) {
  CompressionRequest request;
  request.engine = compression_engine_from_text(scalar_text(record, engine_key));
  request.level = scalar_text(record, "CompressionLevel", "Normal");
  request.priority = scalar_text(record, "CompressionPriority", "Normal");
  request.password = scalar_text(record, "CompressionPassword");
  request.encrypt = boolean_ish(record, "IsEncryptionEnabled");
  request.zip_encryption =
      zip_encryption_from_text(scalar_text(record, "EncryptionMethod"), scalar_text(record, "EncryptionStrength"));
  request.extra_options = scalar_text(record, "CompressionCommandLineOptions");
  return request;
}

}  // namespace dorvex
