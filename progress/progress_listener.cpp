/*
 * Translates run events into progress calls and keeps no state of its own; group begin and end
 * events have to come in pairs, since the progress code counts task depth.
 */
#include "progress/progress_listener.h"

#include "events/run_events.h"
#include "progress/progress.h"

namespace {

void on_event(RunEvent& event, const RunFacts&) {
  switch (event.kind) {
    case RunEventKind::group_begin:
      progress_begin(event.group.title, event.group.blocks, event.group.block_count, "readings");
      break;
    case RunEventKind::group_end:
      progress_end();
      break;
    case RunEventKind::reading_start:
      progress_quiet_begin(1);
      break;
    case RunEventKind::reading:
      // Ending the stretch clears the unit under way before it is counted as done: 4 done and 1
      // under way become 5 done.
      progress_quiet_end();
      progress_advance(1);
      break;
    case RunEventKind::wait_begin:
      progress_quiet_begin();
      break;
    case RunEventKind::wait_tick:
      progress_tick();
      break;
    case RunEventKind::wait_end:
      progress_quiet_end();
      break;
    default:
      break;
  }
}

const RunListener PROGRESS = {"progress", on_event};

}  // namespace

void progress_listen() { events_listen(&PROGRESS); }
