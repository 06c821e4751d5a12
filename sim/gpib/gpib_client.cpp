// NI-488.2 entry points that reach the simulator's meter (filled in with the meter).
extern "C" {
int ibsta = 0;
int iberr = 0;
long ibcntl = 0;
}
