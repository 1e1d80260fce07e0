#include "support/deployment_file.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/deployment.h"

namespace dorvex::testing {

void merge_deployment_keys(const nlohmann::json& keys) {
  const std::string path = app_path(DEPLOYMENT_FILE_NAME);
  std::ostringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  nlohmann::json settings = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!settings.is_object()) settings = nlohmann::json::object();
  settings.update(keys);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << settings.dump();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace dorvex::testing
