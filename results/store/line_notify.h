// The line's announcements sent to the results store's PostgreSQL server, over a
// connection of their own (line/line_announcer.h).
#pragma once

// With BENCHSOURCE_LINE=on and a postgresql:// store, starts announcing the runs there;
// otherwise does nothing. libpq is loaded by the announcer's thread, at its first send.
void attach_line_announcer();
