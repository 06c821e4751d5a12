/* The start-up baseline for benchtool -a: a plain C program that opens the folder of
 * virtual boards (BENCHSOURCE_VIRTUAL_BOARDS), counts the boards in it and prints the
 * count; nothing else is loaded but the C library.
 *
 *   raw_board_count
 * exit status 0 when the folder could be read. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

int main(void) {
  const char* folder = getenv("BENCHSOURCE_VIRTUAL_BOARDS");
  DIR* boards = folder != NULL ? opendir(folder) : NULL;
  if (boards == NULL) return 1;
  int count = 0;
  for (struct dirent* entry = readdir(boards); entry != NULL; entry = readdir(boards)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(boards);
  printf("\nDetected %d %s\n", count, count == 1 ? "device" : "devices");
  return 0;
}
