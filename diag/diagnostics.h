// The interactive bench source diagnostic program and its source warm-up test.
#pragma once

void run_diagnostics();
void run_source_warmup_test(int cycles, int seconds);
