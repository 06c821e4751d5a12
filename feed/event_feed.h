// The live feed of run events: BENCHSOURCE_EVENTS=PATH or fd:N gets every event as one
// line of JSON (JSON Lines, UTF-8), whole and in order, as it happens. docs/events.md
// says what each line holds; share/events.schema.json is its JSON Schema.
#pragma once

// Opens the feed the setting names and listens to the run events; with the setting
// unset, does nothing. A feed that cannot be opened is named on standard error once.
void event_feed_start();
// Writes what waits (for at most a short while, should its reader have stopped) and closes it.
void event_feed_finish();
