#include "caught.h"

namespace varek::textio {

namespace {

// The catch_fatal running on this thread, innermost first; its problems.
struct Catching {
  std::vector<std::string>* problems = nullptr;
};
thread_local Catching* catching = nullptr;

// What travels from fatal() to catch_fatal: nothing else catches it.
struct Thrown {
  FatalCondition condition;
};

}  // namespace

std::optional<FatalCondition> catch_fatal(const std::function<void()>& body,
                                          std::vector<std::string>* problems) {
  Catching here{problems};
  Catching* const outer = catching;
  catching = &here;
  std::optional<FatalCondition> caught;
  try {
    body();
  } catch (Thrown& t) {
    caught = std::move(t.condition);
  } catch (...) {
    catching = outer;
    throw;
  }
  catching = outer;
  return caught;
}

namespace detail {

void hand_back_if_caught(Fatal error, int unit, std::string_view file_name) {
  if (catching == nullptr) return;
  throw Thrown{FatalCondition{error, unit, std::string(file_name), {}}};
}

void hand_back_refusal_if_caught(int unit, std::string_view file_name, std::string_view message) {
  if (catching == nullptr) return;
  throw Thrown{FatalCondition{Fatal::refused_input, unit, std::string(file_name), std::string(message)}};
}

bool problem_collected(std::string_view message) {
  if (catching == nullptr || catching->problems == nullptr) return false;
  catching->problems->emplace_back(message);
  return true;
}

}  // namespace detail

}  // namespace varek::textio
