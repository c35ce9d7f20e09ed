#pragma once

// One trial of the random caller-state run, in its fresh process: the drawn
// starts on their threads, and the checks after each start and after them
// all. Only the trial as a whole leaves this file: what a start found is told
// in the trial's verdict.

#include <string>

#include "drawn_trial.h"

namespace random_caller_state {

// A trial takes milliseconds (a second or two under the sanitizers): one
// still running after this long hangs, and its alarm ends it so that the run
// goes on and names it.
constexpr unsigned int kTrialSeconds = 20;

// Makes the plan's state, runs its starts and judges them: empty when every
// check held, else what did not, start by start.
std::string RunTrial(const TrialPlan& plan, const Fixtures& fixtures);

}  // namespace random_caller_state
