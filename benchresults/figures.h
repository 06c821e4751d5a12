// benchresults' figures of a line over a period: yield, retests, pareto, stats,
// histogram, chart, drift and bias.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "results/store/line_figures.h"

struct FigureOptions {
  FigureScope scope;
  std::string format = "text";
  std::string by = "day";
  std::string shift_hours = "6,14,22";
  std::string name;
  int nth = 1;
  int bins = 20;
  double threshold = 4.0;
};

// The figures' subcommands on `app`, their options into `options`; `utc_time` checks and
// normalises a time bound as list's do.
void add_figure_commands(CLI::App& app, FigureOptions& options, const CLI::Validator& utc_time);
// Whether one of them was given.
bool figure_command_given(const CLI::App& app);
// Prints the figure given; exit status 0 (nothing out of bounds), 1 (a failed run, a
// value past a limit, a point a rule flags, a predicted crossing, a station's bias) or 2.
int run_figure_command(const CLI::App& app, ResultsStore& store, const FigureOptions& options);
