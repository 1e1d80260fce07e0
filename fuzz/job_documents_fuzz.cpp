// Feeds arbitrary text to the readers of the documents the service sends with a job: the job
// settings document, the trigger document, the job destination document and every destination
// kind's settings and access documents. Each must refuse bad input with an Error and never crash,
// loop or fail in any other way. The first byte picks the reader, the rest is the document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "destinations/destination.h"
#include "destinations/destination_documents.h"
#include "jobs/job_document.h"
#include "jobs/trigger_document.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

const dorvex::DateTime kBackupAt{2026, 12, 15, 13, 7, 45, 0};

void read_job(std::string_view document) {
  nlohmann::json record = dorvex::read_job_document(document, kBackupAt);
  check(record.is_object());
  // Names built from the document become file names inside the run's folder: one path element.
  if (record.contains("FolderBackups")) {
    for (const auto& entry : record["FolderBackups"]) {
      std::string name = entry["file_name"].get<std::string>();
      check(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
            name.find('\0') == std::string::npos);
    }
  }
}

void read_destination(std::uint8_t selector, std::string_view document) {
  if (selector % 2 == 0) {
    const dorvex::JobDestinationSettings settings = dorvex::get_destination_config_settings(document);
    check(settings.is_extreme == 0 || settings.is_extreme == 1);
    return;
  }
  // The kinds are numbered from 1; a few numbers past the table check the unknown-kind path.
  int kind = 1 + (selector / 2) % 16;
  nlohmann::json record = {{"DestinationId", 1},
                           {"DestinationType", kind},
                           {"DestinationName", "d"},
                           {"DestinationSettings", std::string(document)},
                           {"AccessInfo", std::string(document)}};
  check(dorvex::Destination().get_destination_settings(record).is_object());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Readers that decrypt stored access info look for the agent's key under the application folder.
  static char folder[] = "/tmp/dorvex-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  std::string app_dir = std::string(folder) + "/";
  setenv("DORVEX_APP_DIR", app_dir.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint8_t selector = data[0];
  std::string_view document(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    switch (selector % 5) {
      case 0: read_job(document); break;
      case 1: check(dorvex::get_trigger_settings(document).is_object()); break;
      case 2: dorvex::is_job_scheduled_for_inc(document); break;
      case 3: dorvex::listed_databases(document); break;
      default: read_destination(static_cast<std::uint8_t>(selector / 5), document); break;
    }
  } catch (const dorvex::Error&) {
  }
  return 0;
}
