// Whether the agent runs inside a container. Several behaviours change there: no self-update,
// no crontab edits, wider working-folder permissions, "docker exec" in command hints.
#pragma once

#include <string>

namespace dorvex {

// True when <root>.dockerenv exists. root is "/" outside tests.
bool is_app_run_in_docker_container(const std::string& root = "/");

}  // namespace dorvex
