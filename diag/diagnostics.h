// The interactive bench source diagnostic program.
#pragma once

void run_diagnostics();
