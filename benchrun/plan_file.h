// A test plan as a TOML file: what a run does, in order, the limit set that judges it and
// whether it stops at the first failing group. Known by the SHA-256 of its canonical form.
//
//   name = "final test, line 3"
//   limits = "line-3.toml"               # a limit set file, from the plan's folder; optional
//   stop_at_first_failing_group = true   # optional, false when left out
//   [[step]]
//   test = "basic"
//   [[step]]
//   test = "output"
//   range = 10
//   [[step]]
//   test = "warmup"
//   cycles = 3
//   seconds = 1
#pragma once

#include <string>
#include <vector>

#include "benchrun/plan.h"

struct PlanFile {
  std::string name;
  std::string limits;  // the limit set file's path (relative ones taken from the plan's folder), or empty
  bool stop_at_first_failing_group = false;
  std::vector<PlanItem> items;
};

// Whether --plan's value names a file: items never hold a '.' or a '/'.
bool names_plan_file(const std::string& value);

// The plan file at `path`; false with `error` naming the step that is wrong and why.
bool read_plan_file(const std::string& path, PlanFile* plan, std::string* error);

// The text the plan's SHA-256 is taken of, given the SHA-256 of the limit set it runs with:
//   stop_at_first_failing_group TAB 0|1 LF
//   limit_set TAB SHA256 LF
//   step TAB ITEM LF      (per step, as the items of --plan write it: output:10)
// The plan's name is not part of it.
std::string plan_canonical(const PlanFile& plan, const std::string& limit_set_sha256);
