#include "engine/compression_settings.h"

namespace dorvex {

CompressionRequest compression_settings(const RunCompression& settings, const std::string& engine) {
  CompressionRequest request;
  request.engine = compression_engine_from_text(engine);
  request.level = settings.compression_level;
  request.priority = settings.compression_priority;
  request.password = settings.compression_password;
  request.encrypt = settings.is_encryption_enabled;
  request.zip_encryption = zip_encryption_from_text(settings.encryption_method, settings.encryption_strength);
  request.extra_options = settings.compression_command_line_options;
  return request;
}

}  // namespace dorvex
