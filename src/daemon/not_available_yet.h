// A step whose subsystem is not part of this version of the agent. It fails loudly, never
// pretends: its text is the NOT_AVAILABLE_YET message naming the step.
#pragma once

#include <string_view>

#include "core/errors.h"

namespace dorvex {

class NotAvailableYet : public Error {
 public:
  explicit NotAvailableYet(std::string_view step);
};

}  // namespace dorvex
